// Markdown in the page's dark style, with "[[name]]" links into the user's knowledge entries.
// Raw HTML stays text, link addresses of other schemes are emptied, links never move the page,
// images from outside the product are links rather than fetches, and a text that fails to draw
// is shown plain.
import { Component, useEffect, useMemo, useState, type CSSProperties, type ReactNode } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { CLOUD_BASE, knowledgeCloud } from "../queries/knowledge";
import { openSafeHref } from "./safeHref";
import { fonts } from "./tokens";
import { useSwarmStore } from "../state/world";

export const WIKILINK_PREFIX = "#wikilink/";

const white = (a: number) => `rgba(255,255,255,${a})`;
const ORANGE = "#FF6D00";
const EMBER = "#FF8C42";

/** Wikilinks outside fenced blocks and inline code as markdown links to "#wikilink/<name>". */
export function rewriteWikilinks(md: string): string {
  return md
    .split(/(```[\s\S]*?```|`[^`\n]*`)/g)
    .map((part, i) =>
      i % 2 === 1
        ? part
        : part.replace(/\[\[([^\]]+)\]\]/g, (_, name: string) => `[${name}](${WIKILINK_PREFIX}${encodeURIComponent(name.trim())})`),
    )
    .join("");
}

/**
 * Whether an image in a text may be fetched where the text is shown: the page's own files, an
 * image written into the text itself, one the page made, or the product's cloud (where the user's
 * uploads are). Any other host would learn when, and by whom, the text is read, and could carry
 * what it likes in the address; such an image is shown as a link the user may open.
 */
export function isOwnImageSource(src: string): boolean {
  let url: URL;
  try {
    url = new URL(src.trim(), window.location.href);
  } catch {
    return false;
  }
  if (url.protocol === "data:") return /^data:image\//i.test(src.trim());
  if (url.protocol === "blob:") return true;
  const here = new URL(window.location.href);
  if (url.protocol === here.protocol && url.host === here.host) return true;
  const cloud = new URL(CLOUD_BASE);
  return url.protocol === cloud.protocol && url.host === cloud.host;
}

export interface WikilinkIndex {
  byTitle: Map<string, string>;
  bySlug: Map<string, string>;
}

export function buildWikilinkIndex(
  entries: readonly { id: string | number; title?: string | null; slug?: string | null }[],
): WikilinkIndex {
  const byTitle = new Map<string, string>();
  const bySlug = new Map<string, string>();
  for (const e of entries) {
    if (e.title) byTitle.set(e.title.toLowerCase(), String(e.id));
    if (e.slug) bySlug.set(e.slug, String(e.id));
  }
  return { byTitle, bySlug };
}

export function resolveIn(index: WikilinkIndex | null, name: string): string | null {
  if (!index) return null;
  const k = name.trim().toLowerCase();
  return index.byTitle.get(k) ?? index.bySlug.get(k.replace(/\s+/g, "-")) ?? null;
}

/** A resolver over the user's knowledge entries, loaded once for the block that asks. */
export function useWikilinkResolver(enabled: boolean): (name: string) => string | null {
  const [index, setIndex] = useState<WikilinkIndex | null>(null);
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    knowledgeCloud.list(1000).then(
      (entries) => live && setIndex(buildWikilinkIndex(entries)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [enabled]);
  return useMemo(() => (name: string) => (enabled ? resolveIn(index, name) : null), [index, enabled]);
}

// Web views without look-behind in their regular expressions fail in the autolink transform;
// there the extensions are installed without their post-parse transforms.
const LOOKBEHIND = (() => {
  try {
    return new RegExp("(?<=a)b").test("ab");
  } catch {
    return false;
  }
})();

function remarkGfmWithoutTransforms(this: unknown) {
  (remarkGfm as (this: unknown) => void).call(this);
  const data = (this as { data: () => { fromMarkdownExtensions: unknown[] } }).data();
  const last = data.fromMarkdownExtensions.pop();
  const list = (Array.isArray(last) ? last : [last]) as Record<string, unknown>[];
  data.fromMarkdownExtensions.push(list.map((ext) => ({ ...ext, transforms: [] })));
}

const GFM = LOOKBEHIND ? remarkGfm : remarkGfmWithoutTransforms;

const text = (size: number, color: string, extra: CSSProperties = {}): CSSProperties => ({ fontSize: size, color, margin: 0, ...extra });
const heading = (size: number, color: string, extra: CSSProperties = {}): CSSProperties => text(size, color, { fontWeight: 600, ...extra });
const CARD: CSSProperties = { background: "#141419", border: `1px solid ${white(0.08)}`, borderRadius: 12 };
const linkStyle: CSSProperties = { color: EMBER, cursor: "pointer" };

const para: CSSProperties = text(11, white(0.75), { lineHeight: 1.65, marginBottom: 12 });

function components(interactive: boolean, resolve: (name: string) => string | null): Components {
  return {
    h1: ({ children }) => (
      <h1 style={heading(14, white(0.92), { borderBottom: `1px solid ${white(0.08)}`, margin: "20px 0 12px", paddingBottom: 6 })}>
        {children}
      </h1>
    ),
    h2: ({ children }) => (
      <h2 style={heading(13, white(0.88), { borderBottom: `1px solid ${white(0.06)}`, margin: "16px 0 10px", paddingBottom: 4 })}>
        {children}
      </h2>
    ),
    h3: ({ children }) => (
      <h3 style={heading(11, ORANGE, { textTransform: "uppercase", letterSpacing: "0.12em", margin: "14px 0 8px" })}>{children}</h3>
    ),
    h4: ({ children }) => <h4 style={heading(11, white(0.8), { margin: "12px 0 6px" })}>{children}</h4>,
    h5: ({ children }) => <h5 style={heading(10, white(0.7), { margin: "10px 0 6px" })}>{children}</h5>,
    h6: ({ children }) => (
      <h6 style={heading(10, white(0.45), { textTransform: "uppercase", letterSpacing: "0.1em", margin: "10px 0 6px" })}>{children}</h6>
    ),
    p: ({ children }) => <p style={para}>{children}</p>,
    ul: ({ children, className }) => (
      <ul className={`md-list ${className ?? ""}`} style={{ listStyle: "disc", paddingLeft: 20, margin: "0 0 12px" }}>
        {children}
      </ul>
    ),
    ol: ({ children, start }) => (
      <ol className="md-list" start={start} style={{ listStyle: "decimal", paddingLeft: 20, margin: "0 0 12px" }}>
        {children}
      </ol>
    ),
    li: ({ children }) => <li style={text(11, white(0.75), { lineHeight: 1.65, marginBottom: 4 })}>{children}</li>,
    strong: ({ children }) => <strong style={{ fontWeight: 600, color: white(0.92) }}>{children}</strong>,
    em: ({ children }) => <em style={{ fontStyle: "italic" }}>{children}</em>,
    blockquote: ({ children }) => (
      <blockquote
        style={{
          margin: "0 0 12px",
          padding: "8px 12px",
          borderLeft: "2px solid rgba(255,109,0,0.5)",
          background: "#141419",
          boxShadow: "0 0 14px rgba(255,109,0,0.06)",
          borderRadius: "0 10px 10px 0",
          color: white(0.6),
        }}
      >
        {children}
      </blockquote>
    ),
    hr: () => <hr style={{ border: "none", height: 1, background: white(0.06), margin: "16px 0" }} />,
    table: ({ children }) => (
      <div style={{ ...CARD, overflowX: "auto", marginBottom: 12 }}>
        <table style={{ width: "100%", borderCollapse: "collapse" }}>{children}</table>
      </div>
    ),
    th: ({ children, style }) => (
      <th
        style={{
          ...style,
          fontSize: 10,
          textTransform: "uppercase",
          letterSpacing: "0.08em",
          fontWeight: 600,
          textAlign: "left",
          color: white(0.7),
          background: white(0.04),
          padding: "6px 10px",
        }}
      >
        {children}
      </th>
    ),
    td: ({ children, style }) => (
      <td
        style={{
          ...style,
          fontSize: 10,
          verticalAlign: "top",
          color: white(0.75),
          borderBottom: `1px solid ${white(0.06)}`,
          padding: "6px 10px",
        }}
      >
        {children}
      </td>
    ),
    pre: ({ children }) => (
      <pre
        className="md-pre"
        style={{
          ...CARD,
          fontSize: 10,
          lineHeight: 1.65,
          color: white(0.7),
          padding: "10px 12px",
          overflowX: "auto",
          margin: "0 0 12px",
          fontFamily: fonts.mono,
        }}
      >
        {children}
      </pre>
    ),
    code: ({ children, className }) => {
      const block = (className ?? "").includes("language-") || String(children).includes("\n");
      if (block) return <code className={className}>{children}</code>;
      return (
        <code
          style={{
            fontSize: 10,
            fontFamily: fonts.mono,
            color: EMBER,
            background: "rgba(255,109,0,0.08)",
            border: "1px solid rgba(255,109,0,0.18)",
            borderRadius: 4,
            padding: "0 4px",
          }}
        >
          {children}
        </code>
      );
    },
    img: ({ src, alt }) => {
      const address = typeof src === "string" ? src : "";
      if (!address || isOwnImageSource(address))
        return (
          <img
            src={address || undefined}
            alt={alt ?? ""}
            style={{ maxWidth: "100%", borderRadius: 8, border: `1px solid ${white(0.08)}` }}
          />
        );
      // Not fetched: a span, as the image may sit inside a link of its own.
      const open = (e: { preventDefault: () => void; stopPropagation: () => void }) => {
        e.preventDefault();
        e.stopPropagation();
        openSafeHref(address);
      };
      return (
        <span
          role="link"
          tabIndex={0}
          className="md-link md-image-link"
          title={address}
          style={linkStyle}
          onClick={open}
          onKeyDown={(e) => {
            if (e.key === "Enter") open(e);
          }}
        >
          {alt && alt.trim() !== "" ? alt : address}
        </span>
      );
    },
    input: ({ checked, type }) =>
      type === "checkbox" ? (
        <input type="checkbox" checked={!!checked} readOnly disabled style={{ accentColor: ORANGE, marginRight: 6 }} />
      ) : null,
    a: ({ href, children }) => {
      if (href?.startsWith(WIKILINK_PREFIX)) {
        let name = href.slice(WIKILINK_PREFIX.length);
        try {
          name = decodeURIComponent(name);
        } catch {
          /* a name that does not decode is looked up as written */
        }
        const id = interactive ? resolve(name) : null;
        if (id)
          return (
            <a
              href={href}
              role="link"
              tabIndex={0}
              className="md-link"
              style={linkStyle}
              onClick={(e) => {
                e.preventDefault();
                e.stopPropagation();
                useSwarmStore.getState().openKnowledgeEntry(id);
              }}
            >
              {children}
            </a>
          );
        return (
          <span
            className="md-wikilink-dead"
            title={interactive ? "No matching entry" : undefined}
            style={{ color: white(0.35), textDecoration: "underline dotted", textUnderlineOffset: 2 }}
          >
            {children}
          </span>
        );
      }
      return (
        <a
          href={href}
          className="md-link"
          style={linkStyle}
          onClick={(e) => {
            e.preventDefault();
            e.stopPropagation();
            openSafeHref(href);
          }}
        >
          {children}
        </a>
      );
    },
  };
}

class RenderFallback extends Component<{ text: string; children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(error: unknown) {
    console.warn("[markdown] render failed, showing plain text:", error instanceof Error ? error.message : String(error));
  }
  render() {
    return this.state.failed ? <p style={{ ...para, whiteSpace: "pre-wrap" }}>{this.props.text}</p> : this.props.children;
  }
}

export function MarkdownContent({ content, interactive = true }: { content: string; interactive?: boolean }) {
  const resolve = useWikilinkResolver(interactive);
  const source = useMemo(() => rewriteWikilinks(content), [content]);
  const parts = useMemo(() => components(interactive, resolve), [interactive, resolve]);
  return (
    <div className="markdown-content" style={{ fontFamily: fonts.sans }}>
      {/* Keyed by the text, so a new text is tried again after a failure. */}
      <RenderFallback key={content} text={content}>
        <ReactMarkdown remarkPlugins={[GFM]} components={parts}>
          {source}
        </ReactMarkdown>
      </RenderFallback>
    </div>
  );
}

export default MarkdownContent;
