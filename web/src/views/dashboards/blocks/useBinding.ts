// Each bound block's own loader: loads when shown and whenever its binding changes or it is
// retried; a reply for an older binding, or after the block went away, is dropped.
import { useCallback, useEffect, useRef, useState } from "react";
import { bindingFailure, loadBinding } from "../../../queries/dashboards";
import { bindingKey, bindingRequest, type DataBinding, type DataRecord } from "./values";

export interface BindingState {
  records: DataRecord[];
  total: number;
  loading: boolean;
  error: string | null;
  reload: () => void;
}

export function useBinding(binding: DataBinding | undefined): BindingState {
  const key = bindingKey(binding);
  const [retry, setRetry] = useState(0);
  const [state, setState] = useState<Omit<BindingState, "reload">>({
    records: [],
    total: 0,
    loading: !!bindingRequest(binding),
    error: null,
  });
  const seq = useRef(0);
  useEffect(() => {
    const req = bindingRequest(binding);
    const mine = ++seq.current;
    if (!req) {
      setState({ records: [], total: 0, loading: false, error: null });
      return;
    }
    setState((s) => ({ ...s, loading: true, error: null }));
    loadBinding(req).then(
      (r) => mine === seq.current && setState({ records: r.records as DataRecord[], total: r.total, loading: false, error: null }),
      (e: unknown) => mine === seq.current && setState((s) => ({ ...s, loading: false, error: bindingFailure(e, req.kind === "system") })),
    );
    return () => {
      if (seq.current === mine) seq.current++;
    };
  }, [key, retry]);
  const reload = useCallback(() => setRetry((n) => n + 1), []);
  return { ...state, reload };
}
