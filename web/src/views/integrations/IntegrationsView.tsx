// The integrations view: the catalogue of services to connect, and what is connected (data
// sources of a business, connections, custom integrations) with reconnect and disconnect.
import { memo, useEffect, useMemo, useRef, useState } from "react";
import { useMutation, useQueryClient } from "@tanstack/react-query";
import {
  catalogQuery,
  customIntegrationsQuery,
  dataSourcesQuery,
  deleteDataSource,
  disconnectIntegration,
  integrationsQuery,
  removeCustomIntegration,
  reportViewFocus,
  startConnect,
  syncDataSource,
  type Connection,
  type CustomIntegration,
  type DataSource,
} from "../../queries/integrations";
import { isDesktopApp } from "../../queries/desktop";
import { isBusinessTenant } from "../../state/session";
import { Button, Chip, Empty, Glyph, Modal, Tabs, ViewPage, notifyFailure, tones } from "../../ui/viewKit";
import { ApiKeyDialog } from "./ApiKeyDialog";
import { CustomIntegrationEditor } from "./CustomIntegrationEditor";
import {
  chipsFor,
  displayName,
  faviconUrl,
  filterCards,
  shownBlurb,
  toCards,
  type Chip as ChipData,
  type IntegrationCardData,
} from "./catalog";
import { validateMessage } from "./customBody";
import { openSignIn, preopenPopup } from "./signIn";
import "./integrations.css";

const SKELETON_MS = 700;
const FILTER_KEY = "corvu_integrations_filter";
const failedLogos = new Set<string>();

function Logo({ src, name, size = 35 }: { src: string; name: string; size?: number }) {
  const [failed, setFailed] = useState(failedLogos.has(src));
  if (failed)
    return (
      <span className="int-logo int-logo-letter" style={{ width: size, height: size }}>
        {name.trim()[0]?.toUpperCase() ?? "?"}
      </span>
    );
  return (
    <img
      className="int-logo"
      src={src}
      alt=""
      width={size}
      height={size}
      loading="lazy"
      decoding="async"
      onError={() => {
        failedLogos.add(src);
        setFailed(true);
      }}
    />
  );
}

export function CategoryChips({ chips, selected, onSelect }: { chips: ChipData[]; selected: string; onSelect: (key: string) => void }) {
  return (
    <div className="int-chips" role="tablist" aria-label="Categories">
      {chips.map((c) => (
        <button
          key={c.key}
          type="button"
          role="tab"
          aria-selected={c.key === selected}
          className={c.key === selected ? "int-chip int-chip-on" : "int-chip"}
          onClick={() => onSelect(c.key)}
        >
          {c.label} <span className="int-chip-count">{c.count}</span>
        </button>
      ))}
    </div>
  );
}

export const IntegrationCard = memo(function IntegrationCard({
  card,
  onConnect,
}: {
  card: IntegrationCardData;
  onConnect: (id: string) => void;
}) {
  return (
    <button
      type="button"
      className="int-card"
      aria-label={card.connected ? `Open ${card.name}` : `Connect ${card.name}`}
      onClick={() => onConnect(card.id)}
    >
      <Logo src={card.logo} name={card.name} />
      <span className="int-card-text">
        <span className="int-card-name">{card.name}</span>
        <span className="int-card-blurb" title={shownBlurb(card.blurb)}>
          {shownBlurb(card.blurb)}
        </span>
      </span>
      <span className={card.connected ? "int-card-mark int-card-mark-on" : "int-card-mark"}>
        <Glyph name={card.connected ? "open" : "plus"} size={14} />
      </span>
    </button>
  );
});

export function IntegrationCardSkeleton() {
  return (
    <div className="int-card int-card-skeleton" aria-hidden="true">
      <span className="wv-skeleton" style={{ width: 35, height: 35 }} />
      <span style={{ flex: 1 }}>
        <span className="wv-skeleton" style={{ display: "block", width: "50%", height: 12, marginBottom: 8 }} />
        <span className="wv-skeleton" style={{ display: "block", width: "85%", height: 10 }} />
      </span>
    </div>
  );
}

const localDate = (iso: string | null | undefined) => {
  if (!iso) return null;
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? null : d.toLocaleDateString();
};

const prettyCredential = (k: string) =>
  k
    .split("_")
    .join(" ")
    .replace(/(^|\s)(\S)/g, (_m, s: string, c: string) => s + c.toUpperCase());

export default function IntegrationsView() {
  const qc = useQueryClient();
  const business = useMemo(isBusinessTenant, []);
  const [mode, setMode] = useState<"browse" | "connected">("browse");
  const [category, setCategory] = useState("all");
  const startFilter = useMemo(() => {
    try {
      const v = sessionStorage.getItem(FILTER_KEY);
      if (v !== null) sessionStorage.removeItem(FILTER_KEY);
      return v ?? "";
    } catch {
      return "";
    }
  }, []);
  const [search, setSearch] = useState(startFilter);
  const [debounced, setDebounced] = useState(startFilter);
  const [minWait, setMinWait] = useState(true);
  const [disconnecting, setDisconnecting] = useState<string | null>(null);
  const [apiKeyFor, setApiKeyFor] = useState<{ toolkit: string; name: string } | null>(null);
  const [confirmSource, setConfirmSource] = useState<DataSource | null>(null);
  const [deletingSource, setDeletingSource] = useState(false);
  const [syncing, setSyncing] = useState<Set<string>>(new Set());
  const [openCreds, setOpenCreds] = useState<string | null>(null);
  const [editing, setEditing] = useState<CustomIntegration | null>(null);

  const connections = integrationsQuery.use([], { staleTime: 30_000 });
  const catalog = catalogQuery.use([], { staleTime: 3_600_000, retry: 2 });
  const sources = dataSourcesQuery.use([], { staleTime: 5_000, enabled: business });
  // Another view loads this list; here it is only read from the shared cache.
  const custom = customIntegrationsQuery.use([], { enabled: false });

  useEffect(() => {
    const t = setTimeout(() => setMinWait(false), SKELETON_MS);
    return () => clearTimeout(t);
  }, []);
  useEffect(() => {
    const t = setTimeout(() => setDebounced(search), 150);
    return () => clearTimeout(t);
  }, [search]);
  useEffect(() => {
    const what =
      mode === "connected"
        ? "managing connected integrations"
        : category !== "all"
          ? `browsing ${category} integrations`
          : "browsing integration catalog";
    reportViewFocus({ focus_type: "conversation", focus_path: `Integrations — ${what}` }).catch(() => undefined);
  }, [mode, category]);

  const conns = connections.data ?? [];
  const connectedIds = useMemo(() => new Set(conns.map((c) => c.composio_toolkit).filter((x): x is string => !!x)), [conns]);
  const cards = useMemo(() => toCards(catalog.data, connectedIds), [catalog.data, connectedIds]);
  const chips = useMemo(() => chipsFor(cards), [cards]);
  const shown = useMemo(() => filterCards(cards, category, debounced), [cards, category, debounced]);
  const toolkitById = useMemo(() => new Map((catalog.data ?? []).map((t) => [t.id, t])), [catalog.data]);
  const sourceList = business ? (sources.data?.sources ?? []) : [];
  const customRows = (custom.data ?? []).filter((c) => c.integration_type !== "mcp");
  const total = conns.length + sourceList.length + customRows.length;

  const connect = useMutation({
    meta: { action: "start connecting that integration" },
    mutationFn: async ({ toolkit, popup: pre }: { toolkit: string; popup: Window | null }) => {
      try {
        const reply = await startConnect(toolkit);
        if (reply.needs_api_key === true) {
          pre?.close();
          setApiKeyFor({ toolkit, name: displayName(toolkit) });
          return reply;
        }
        const name = toolkitById.get(toolkit)?.name ?? displayName(toolkit);
        await openSignIn(toolkit, reply.auth_url ?? "", pre, {
          onConnected: () => void qc.invalidateQueries({ queryKey: ["integrations"] }),
          onClosedEarly: () =>
            notifyFailure(
              `integration-signin-closed-${toolkit}-${Date.now()}`,
              `The ${name} sign-in window closed before sign-in finished. Nothing was connected — try again.`,
            ),
        });
        return reply;
      } catch (e) {
        try {
          pre?.close();
        } catch {
          /* already gone */
        }
        throw e;
      }
    },
  });

  const onConnect = (toolkit: string) => {
    const pre = isDesktopApp() ? null : preopenPopup();
    connect.mutate({ toolkit, popup: pre });
  };
  const connectRef = useRef(onConnect);
  connectRef.current = onConnect;
  const stableConnect = useMemo(() => (id: string) => connectRef.current(id), []);

  const disconnect = async (toolkit: string) => {
    setDisconnecting(toolkit);
    try {
      await disconnectIntegration(toolkit);
      await qc.invalidateQueries({ queryKey: ["integrations"] });
    } catch {
      notifyFailure(
        `integration-disconnect-error-${Date.now()}`,
        "Couldn't disconnect that integration. It's still connected — try again.",
      );
    } finally {
      setDisconnecting(null);
    }
  };

  const reconnect = async (toolkit: string) => {
    await disconnectIntegration(toolkit).catch(() => undefined);
    await qc.invalidateQueries({ queryKey: ["integrations"] });
    connect.mutate({ toolkit, popup: null });
  };

  const sync = async (id: string) => {
    setSyncing((s) => new Set(s).add(id));
    const done = () =>
      setSyncing((s) => {
        const n = new Set(s);
        n.delete(id);
        return n;
      });
    try {
      await syncDataSource(id);
    } catch {
      done();
      return;
    }
    void qc.invalidateQueries({ queryKey: ["data-sources"] });
    const started = Date.now();
    const timer = setInterval(() => {
      if (Date.now() - started > 120_000) {
        clearInterval(timer);
        done();
        return;
      }
      dataSourcesQuery.fetch().then(
        (r) => {
          const s = (r.sources ?? []).find((x) => x.id === id);
          if (s && s.sync_status !== "syncing") {
            clearInterval(timer);
            done();
            void qc.invalidateQueries({ queryKey: ["data-sources"] });
          }
        },
        () => undefined,
      );
    }, 3_000);
  };

  const removeSource = async () => {
    if (!confirmSource) return;
    setDeletingSource(true);
    try {
      await deleteDataSource(confirmSource.id);
      void qc.invalidateQueries({ queryKey: ["data-sources"] });
    } catch {
      notifyFailure(
        `data-source-disconnect-error-${Date.now()}`,
        "Couldn't disconnect that data source. It's still connected — try again.",
      );
    } finally {
      setDeletingSource(false);
      setConfirmSource(null);
    }
  };

  const removeCustom = useMutation({
    meta: { action: "delete the custom integration" },
    mutationFn: (id: string) => removeCustomIntegration(id),
    onSuccess: () => void qc.invalidateQueries({ queryKey: ["custom-integrations"] }),
  });

  const validate = (c: CustomIntegration) =>
    window.dispatchEvent(
      new CustomEvent("corvu-config-request", {
        detail: { source: "validate_integration", name: c.service_name, message: validateMessage(c) },
      }),
    );

  const loading = catalog.isLoading || minWait;
  let browse: React.ReactNode;
  if (loading)
    browse = (
      <div className="int-grid">
        {Array.from({ length: 8 }, (_, i) => (
          <IntegrationCardSkeleton key={i} />
        ))}
      </div>
    );
  else if (catalog.isError)
    browse = <Empty title="Failed to load integration catalog." action={<Button onClick={() => void catalog.refetch()}>Retry</Button>} />;
  else if (cards.length === 0) browse = <Empty title="No integration toolkits available." />;
  else if (shown.length === 0)
    browse = <Empty title={debounced.trim() ? `Nothing matches '${debounced}'.` : "No integrations in this category yet."} />;
  else
    browse = (
      <div className="int-grid">
        {shown.map((c) => (
          <IntegrationCard key={c.id} card={c} onConnect={stableConnect} />
        ))}
      </div>
    );

  const connectionRow = (c: Connection) => {
    const kit = c.composio_toolkit ? toolkitById.get(c.composio_toolkit) : c.provider ? toolkitById.get(c.provider) : undefined;
    const name = kit?.name ?? c.composio_toolkit ?? c.provider ?? c.id;
    const logo = kit?.logo || faviconUrl(`${c.composio_toolkit ?? c.provider ?? c.id}.com`, 256);
    const date = localDate(c.connected_at);
    return (
      <div className="wv-row" key={`c-${c.id}`}>
        <Logo src={logo} name={name} size={32} />
        <div style={{ flex: 1, minWidth: 0 }}>
          <div className="int-row-name">{name}</div>
          <div className="wv-muted">{date ? `Connected — ${date}` : "Connected"}</div>
        </div>
        {c.composio_toolkit && (
          <>
            <Button small onClick={() => void reconnect(c.composio_toolkit!)}>
              Reconnect
            </Button>
            <Button
              small
              tone="danger"
              disabled={disconnecting === c.composio_toolkit}
              onClick={() => void disconnect(c.composio_toolkit!)}
            >
              {disconnecting === c.composio_toolkit ? "..." : "Disconnect"}
            </Button>
          </>
        )}
      </div>
    );
  };

  const sourceRow = (s: DataSource) => {
    const isSyncing = syncing.has(s.id) || s.sync_status === "syncing";
    const error = !!s.sync_error;
    const date = s.last_synced_at
      ? new Date(s.last_synced_at).toLocaleDateString(undefined, { month: "numeric", day: "numeric", year: "numeric" })
      : null;
    const creds = Object.entries(s.credentials_masked ?? {});
    return (
      <div key={`s-${s.id}`} className="wv-row" style={{ flexWrap: "wrap" }}>
        <span className="int-logo int-logo-letter" style={{ width: 32, height: 32 }}>
          <Glyph name="database" size={16} />
        </span>
        <div style={{ flex: 1, minWidth: 0 }}>
          <div className="int-row-name">{s.label || s.source_type}</div>
          <div className="wv-muted" style={{ display: "flex", alignItems: "center", gap: 6 }}>
            <span className="int-dot" style={{ background: error ? tones.red : tones.green }} />
            {error ? "Sync error" : isSyncing ? "Syncing..." : date ? `Connected — ${date}` : "Connected"}
          </div>
        </div>
        <Button small onClick={() => setOpenCreds(openCreds === s.id ? null : s.id)}>
          Credentials
        </Button>
        <Button small disabled={isSyncing} onClick={() => void sync(s.id)}>
          {isSyncing ? "Syncing..." : "Sync"}
        </Button>
        {s.source_type !== "propertyware" && (
          <Button small tone="danger" disabled={deletingSource && confirmSource?.id === s.id} onClick={() => setConfirmSource(s)}>
            {deletingSource && confirmSource?.id === s.id ? "..." : "Disconnect"}
          </Button>
        )}
        {openCreds === s.id && (
          <div className="int-creds">
            <div className="wv-section-title" style={{ margin: "0 0 8px" }}>
              API Credentials
            </div>
            {creds.length === 0 ? (
              <div className="wv-muted">No credentials configured.</div>
            ) : (
              creds.map(([k, v]) => (
                <div key={k} className="int-cred-line">
                  <span>{prettyCredential(k)}</span>
                  <span className="wv-mono">{String(v)}</span>
                </div>
              ))
            )}
          </div>
        )}
      </div>
    );
  };

  const customRow = (c: CustomIntegration) => (
    <div className="wv-row" key={`ci-${c.id}`}>
      <span className="int-logo int-logo-letter" style={{ width: 32, height: 32 }}>
        {c.service_name.trim()[0]?.toUpperCase() ?? "?"}
      </span>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div className="int-row-name" style={{ display: "flex", gap: 8, alignItems: "center" }}>
          {c.service_name} <Chip color={tones.secondary}>Custom</Chip>
          {c.validation_status === "validated" && (
            <Chip color={tones.green}>
              <Glyph name="check" size={10} /> Validated
            </Chip>
          )}
        </div>
        <div className="wv-muted wv-mono">{c.base_url}</div>
      </div>
      {c.validation_status !== "validated" && (
        <Button small onClick={() => validate(c)}>
          Validate
        </Button>
      )}
      <Button small onClick={() => setEditing(c)}>
        Edit
      </Button>
      <Button small tone="danger" onClick={() => removeCustom.mutate(c.id)}>
        Delete
      </Button>
    </div>
  );

  return (
    <ViewPage
      label="Integrations"
      title="Integrations"
      line={mode === "browse" ? "Connect your platforms — Corvu will handle the rest." : "Manage your connected integrations."}
      right={
        <>
          <div className="int-search">
            <Glyph name="search" size={13} color={tones.muted} />
            <input
              className="wv-input"
              value={search}
              placeholder="Search integrations..."
              aria-label="Search integrations"
              onChange={(e) => setSearch(e.target.value)}
            />
          </div>
          <Tabs
            label="Integrations mode"
            value={mode}
            onChange={setMode}
            options={[
              { value: "browse", label: "Browse" },
              { value: "connected", label: `Connected (${total})` },
            ]}
          />
        </>
      }
    >
      {mode === "browse" ? (
        <>
          {!catalog.isLoading && !catalog.isError && cards.length > 0 && (
            <CategoryChips chips={chips} selected={category} onSelect={setCategory} />
          )}
          {browse}
        </>
      ) : total === 0 ? (
        <Empty title="No integrations connected yet." action={<Button onClick={() => setMode("browse")}>Browse Integrations</Button>} />
      ) : (
        <div>
          {sourceList.map(sourceRow)}
          {conns.map(connectionRow)}
          {customRows.map(customRow)}
        </div>
      )}
      {apiKeyFor && (
        <ApiKeyDialog
          toolkit={apiKeyFor.toolkit}
          name={apiKeyFor.name}
          onClose={() => setApiKeyFor(null)}
          onConnected={() => void qc.invalidateQueries({ queryKey: ["integrations"] })}
        />
      )}
      {confirmSource && (
        <Modal label="Disconnect data source" onClose={() => setConfirmSource(null)} locked={deletingSource} width={400}>
          <div className="wv-modal-title">Disconnect {confirmSource.label || confirmSource.source_type}?</div>
          <p className="wv-line" style={{ margin: "8px 0 16px" }}>
            Its data will stop syncing and the connection is removed. You can connect it again later.
          </p>
          <div style={{ display: "flex", justifyContent: "flex-end", gap: 8 }}>
            <Button disabled={deletingSource} onClick={() => setConfirmSource(null)}>
              Cancel
            </Button>
            <Button tone="danger" disabled={deletingSource} onClick={() => void removeSource()}>
              {deletingSource ? "Disconnecting…" : "Disconnect"}
            </Button>
          </div>
        </Modal>
      )}
      {editing && (
        <CustomIntegrationEditor
          initial={editing}
          onClose={() => setEditing(null)}
          onCreated={() => {
            void qc.invalidateQueries({ queryKey: ["custom-integrations"] });
            setEditing(null);
          }}
        />
      )}
    </ViewPage>
  );
}
