import { useParams } from "react-router";
import { Placeholder } from "../ui/Placeholder";

export default function MobileShell() {
  const { slug } = useParams();
  return <Placeholder title={slug ?? "Corvu OS"}>The compact shell is not built yet.</Placeholder>;
}
