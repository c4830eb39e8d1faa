// Machine access: the cloud's workspace-wide and per-companion switches and the native side's
// application grants. The settings pane and the Console read the same cache entries, so each key
// is defined here once, with the one record shape every reader gets.
import { localMachine } from "../api/catalogue";
import { listAppGrants } from "../native/commands";
import { boolean, list, nullable, optional, record, text, type ShapeOf } from "../validation/shape";
import type { QueryKey } from "@tanstack/react-query";
import { catalogueQuery } from "./define";

/**
 * Every machine-access entry: the first run's ["local-machine", "access"] and the settings'
 * ["local-machine-access"], ["local-machine-companions"] alike. A key prefix of ["local-machine"]
 * would miss the last two, which match by their text.
 */
export const isMachineAccessKey = (key: QueryKey): boolean => typeof key[0] === "string" && key[0].startsWith("local-machine");

const maybeText = optional(nullable(text));

export const companionAccess = record({ id: text, name: text, allowed: boolean, explicit: optional(boolean) });
export type CompanionAccess = ShapeOf<typeof companionAccess>;

export const machineAccessQuery = catalogueQuery({
  key: () => ["local-machine-access"],
  call: () => localMachine.getAccess(),
  shape: record({ enabled: boolean }),
  root: "access",
});

export const machineCompanionsQuery = catalogueQuery({
  key: () => ["local-machine-companions"],
  call: () => localMachine.listCompanions(),
  shape: record({ companions: list(companionAccess) }),
  root: "access",
});

export const appGrantRecord = record({ bundle_id: text, display_name: text, team_id: maybeText, granted_at: maybeText });
export type AppGrantRecord = ShapeOf<typeof appGrantRecord>;

export const appGrantsQuery = catalogueQuery({
  key: () => ["local-app-grants"],
  call: () => listAppGrants(),
  shape: list(appGrantRecord),
  root: "grants",
});
