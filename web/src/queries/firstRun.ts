// The first run's cloud calls: the interests save, setting up the companions, the first greeting
// and the workspace-wide machine-access switch.
import { onboarding } from "../api/catalogue/account";
import { helpers, localMachine } from "../api/catalogue/companions";
import { boolean, parse, record } from "../validation/shape";

export type InterestsSave = {
  interests: string[];
  goal: string;
  goal_domains: string[];
  goals: Array<{ interest_id: string; goal: string }>;
};

export async function saveInterests(body: InterestsSave): Promise<void> {
  await onboarding.submitInterests(body);
}

/** Sets up the user's companions in the cloud, then reads them back. */
export async function provisionCompanions(): Promise<void> {
  await onboarding.activateTeam({ helper_names: [] });
  await helpers.list();
}

export async function askFirstGreeting(): Promise<void> {
  await onboarding.triggerFirstMessage({ brief: "world" });
}

export { isMachineAccessKey } from "./machineAccess";
export const MACHINE_ACCESS_KEY = ["local-machine", "access"] as const;
const accessShape = record({ enabled: boolean });

export async function fetchMachineAccess(): Promise<{ enabled: boolean }> {
  return parse(accessShape, await localMachine.getAccess(), "access");
}

export async function enableMachineAccess(): Promise<{ enabled: boolean }> {
  return parse(accessShape, await localMachine.setAccess(true), "access");
}
