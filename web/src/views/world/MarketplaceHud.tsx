// The slot for the shop panel beside the Marketplace place. The shop is switched off: with the
// switch false nothing renders and nothing is asked of the cloud, whatever is in focus.
import { focusedPlace, useSwarmStore } from "../../state/world";

export const MARKETPLACE_HUD_ENABLED = false;

export default function MarketplaceHud({ hidden = false }: { hidden?: boolean }) {
  const onMarketplace = useSwarmStore((s) => focusedPlace(s)?.kind === "marketplace");
  if (!MARKETPLACE_HUD_ENABLED || hidden || !onMarketplace) return null;
  return <aside aria-label="The shop" data-testid="marketplace-hud" />;
}
