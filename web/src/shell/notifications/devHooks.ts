// Sample notifications for trying the toasts by hand. Only development and test builds install
// them: in a release any page script could forge consent cards through them.
import { useChatStore } from "../../state/chat";
import { useNotificationStore, type AgentNotification } from "../../state/notifications";

type Sample = { type: string; agentName: string; summary: string; toolName?: string; approvalId?: string; grantKind?: string };

const SAMPLES: Record<string, Sample> = {
  dispatch: { type: "dispatch", agentName: "Corvu", summary: "Handed the research to Nova." },
  completion: { type: "completion", agentName: "Nova", summary: "Finished the market summary." },
  error: { type: "failure", agentName: "System", summary: "That change didn't go through. Nothing was changed — try again." },
  bot: { type: "bot_spawn", agentName: "Nova", summary: "Started a helper bot for the spreadsheet." },
  approval: {
    type: "approval",
    agentName: "Corvu",
    summary: "Wants to send an email.",
    toolName: "send_email",
    approvalId: "sample-approval",
  },
  automation: { type: "automation", agentName: "Automation", summary: "Morning digest started." },
  app_grant: {
    type: "app_grant",
    agentName: "Corvu",
    summary: "Corvu wants to control Files.",
    approvalId: "sample-grant",
    grantKind: "app",
  },
  knowledge: { type: "knowledge", agentName: "Knowledge", summary: 'Saved "Quarterly notes".' },
  artifact: { type: "artifact", agentName: "Nova", summary: "Made a chart of last month's sales." },
  session_kicked: { type: "info", agentName: "System", summary: "You were signed in somewhere else." },
};

const ALL = ["dispatch", "completion", "error", "bot", "approval", "automation", "knowledge", "artifact"];

function sample(kind: string | undefined): AgentNotification {
  const s = (SAMPLES[kind ?? ""] ?? SAMPLES.dispatch)!;
  const now = Date.now();
  const n: AgentNotification = { ...s, id: `test-${now}`, timestamp: new Date(now).toISOString() };
  if (s.approvalId) n.approvalId = `${s.approvalId}-${now}`;
  return n;
}

export function developmentHooksAllowed(): boolean {
  return import.meta.env.DEV || import.meta.env.MODE === "test";
}

export function installToastDevHooks(): () => void {
  if (!developmentHooksAllowed()) return () => {};
  const w = window as unknown as Record<string, unknown>;
  w.__testToast = (kind?: string) => useNotificationStore.getState().push(sample(kind));
  w.__testToastAll = () => ALL.forEach((k, i) => setTimeout(() => useNotificationStore.getState().push(sample(k)), i * 250));
  w.__testApprovalCard = (slug = "corvu") => {
    const id = `test-approval-${Date.now()}`;
    useChatStore.getState().addStatusAck({
      id: `approval-${id}`,
      agentSlug: slug,
      text: "Wants to send an email",
      phase: "received",
      timestamp: Date.now(),
      approval: { approvalId: id, askText: "Wants to send an email", doneText: "Sent the email", danger: false },
    });
  };
  return () => {
    delete w.__testToast;
    delete w.__testToastAll;
    delete w.__testApprovalCard;
  };
}
