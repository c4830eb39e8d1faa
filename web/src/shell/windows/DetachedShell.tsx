import { useParams } from "react-router";
import { Placeholder } from "../ui/Placeholder";

export default function DetachedShell() {
  const { panelType } = useParams();
  return <Placeholder title="Pop-out window">The {panelType ?? ""} pop-out view is not built yet.</Placeholder>;
}
