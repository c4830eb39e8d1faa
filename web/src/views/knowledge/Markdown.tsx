// Markdown of a knowledge entry, with "[[name]]" outside code turned into links to other entries
// when the wikilink resolver knows them.
import { Component, useEffect, useState, type ReactNode } from "react";
import ReactMarkdown from "react-markdown";
import remarkGfm from "remark-gfm";
import { knowledgeCloud } from "../../queries/knowledge";
import { useSwarmStore } from "../../state/world";

let index: Promise<Map<string, string>> | null = null;

/** Titles and slugs to ids, loaded once per page. */
function loadIndex(): Promise<Map<string, string>> {
  if (!index) {
    index = knowledgeCloud.list(1000).then(
      (list) => {
        const m = new Map<string, string>();
        for (const e of list) {
          if (e.slug) m.set(`slug:${e.slug.toLowerCase()}`, e.id);
          if (e.title) m.set(`title:${e.title.toLowerCase()}`, e.id);
        }
        return m;
      },
      () => {
        index = null;
        return new Map<string, string>();
      },
    );
  }
  return index;
}

export function resolveWikilink(map: Map<string, string> | null, name: string): string | null {
  if (!map) return null;
  const key = name.trim().toLowerCase();
  return map.get(`title:${key}`) ?? map.get(`slug:${key.replace(/\s+/g, "-")}`) ?? null;
}

/** The resolver: null until loaded and for names nothing matches. */
export function useWikilinkResolver(enabled: boolean): (name: string) => string | null {
  const [map, setMap] = useState<Map<string, string> | null>(null);
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    void loadIndex().then((m) => live && setMap(m));
    return () => {
      live = false;
    };
  }, [enabled]);
  return (name) => resolveWikilink(map, name);
}

const WIKI = /\[\[([^\]\n]+)\]\]/g;

/** Wikilinks as links of the "wikilink:" scheme, leaving fenced and inline code alone. */
export function markWikilinks(md: string): string {
  return md
    .split(/(```[\s\S]*?```|`[^`\n]*`)/g)
    .map((part, i) => (i % 2 === 1 ? part : part.replace(WIKI, (_, name: string) => `[${name}](wikilink:${encodeURIComponent(name)})`)))
    .join("");
}

class Fallback extends Component<{ text: string; children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  render() {
    return this.state.failed ? <pre style={{ whiteSpace: "pre-wrap", font: "inherit" }}>{this.props.text}</pre> : this.props.children;
  }
}

export function MarkdownContent({ content, interactive = false }: { content: string; interactive?: boolean }) {
  const resolve = useWikilinkResolver(interactive);
  return (
    <Fallback text={content}>
      <ReactMarkdown
        remarkPlugins={[remarkGfm]}
        urlTransform={(url) => (url.startsWith("wikilink:") || /^(https?|mailto|tel):/i.test(url) || !/^[a-z]+:/i.test(url) ? url : "")}
        components={{
          a: ({ href, children }) => {
            if (href?.startsWith("wikilink:")) {
              const name = decodeURIComponent(href.slice(9));
              const id = interactive ? resolve(name) : null;
              if (!interactive) return <span className="kev-wikilink">{children}</span>;
              return id ? (
                <a className="kev-wikilink" href="#" onClick={(e) => (e.preventDefault(), useSwarmStore.getState().openKnowledgeEntry(id))}>
                  {children}
                </a>
              ) : (
                <span className="kev-wikilink kev-wikilink-dead" title="No matching entry">
                  {children}
                </span>
              );
            }
            return (
              <a href={href} target="_blank" rel="noopener noreferrer">
                {children}
              </a>
            );
          },
        }}
      >
        {markWikilinks(content)}
      </ReactMarkdown>
    </Fallback>
  );
}
