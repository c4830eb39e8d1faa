// The answers of the two consent cards: a companion's tool approval and its request to use this
// machine. Each card shows its own answer in place and closes itself after a short delay.
import { useEffect, useRef, useState } from "react";
import { answerToolApproval, grantMachineAccess } from "../../queries/shell";
import { useChatStore } from "../../state/chat";
import { useNotificationStore, type AgentNotification, type ApprovalResult } from "../../state/notifications";
import { dismissToast } from "../../state/toasts";

export const ANSWERED_CLOSE_MS = 2_000;
export const REFUSED_CLOSE_MS = 6_000;
export const SEND_FAILED = "Couldn't send that — try again";

export interface ConsentResponse {
  pending: boolean;
  localResult: ApprovalResult | null;
  errorText: string | null;
  respond: (yes: boolean) => void;
}

function useCloser(n: AgentNotification, onSettled?: () => void) {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const settled = useRef(onSettled);
  settled.current = onSettled;
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  return (afterMs: number) => {
    if (timer.current) return;
    timer.current = setTimeout(() => {
      dismissToast(n.id);
      settled.current?.();
    }, afterMs);
  };
}

export function useToolApprovalResponse(n: AgentNotification, onSettled?: () => void): ConsentResponse {
  const [pending, setPending] = useState(false);
  const [localResult, setLocalResult] = useState<ApprovalResult | null>(null);
  const [errorText, setErrorText] = useState<string | null>(null);
  const close = useCloser(n, onSettled);
  const elsewhere = useNotificationStore((s) =>
    n.approvalId ? s.notifications.find((x) => x.approvalId === n.approvalId && x.resolved) : undefined,
  );

  // Answered in another surface (the event stream, the approval stack): show that and close.
  useEffect(() => {
    if (!elsewhere || localResult) return;
    setLocalResult(elsewhere.resolvedResult ?? "approved");
    close(ANSWERED_CLOSE_MS);
  }, [elsewhere, localResult, close]);

  const respond = (approved: boolean) => {
    const id = n.approvalId;
    if (!id || pending || localResult) return;
    setPending(true);
    setErrorText(null);
    answerToolApproval(id, approved).then(
      () => {
        const result: ApprovalResult = approved ? "approved" : "denied";
        setLocalResult(result);
        setPending(false);
        useNotificationStore.getState().resolveApproval(id, result);
        useChatStore.getState().resolveApprovalAck(id, result);
        close(ANSWERED_CLOSE_MS);
      },
      () => {
        setPending(false);
        setErrorText(SEND_FAILED);
      },
    );
  };
  return { pending, localResult, errorText, respond };
}

export function useMachineAccessResponse(n: AgentNotification, onSettled?: () => void): ConsentResponse {
  const [pending, setPending] = useState(false);
  const [localResult, setLocalResult] = useState<ApprovalResult | null>(null);
  const [errorText, setErrorText] = useState<string | null>(null);
  const close = useCloser(n, onSettled);

  const respond = (allow: boolean) => {
    const id = n.approvalId;
    if (!id || pending || localResult) return;
    setPending(true);
    const finish = (result: ApprovalResult, error: string | null) => {
      setErrorText(error);
      setLocalResult(result);
      useNotificationStore.getState().resolveApproval(id, result);
      close(result === "approved" ? ANSWERED_CLOSE_MS : REFUSED_CLOSE_MS);
    };
    if (!allow) {
      finish("denied", null);
      return;
    }
    grantMachineAccess(n.machineAccessHelperId ?? "", n.machineAccessNeeds ?? []).then(
      () => finish("approved", null),
      (e: unknown) => finish("denied", e instanceof Error ? e.message : String(e)),
    );
  };
  return { pending, localResult, errorText, respond };
}
