// Build-time configuration (Vite env variables). The cloud origin lives with the request client.
import { BASE_URL } from "./api/client";

function setting(value: string | undefined, fallback: string): string {
  const v = value?.trim();
  return (v && v !== "" ? v : fallback).replace(/\/+$/, "");
}

/** The product's public web site: where signed-out browsers go and where accounts are created. */
export const PUBLIC_SITE_URL: string = setting(import.meta.env.VITE_CORVU_PUBLIC_SITE_URL as string | undefined, BASE_URL);

/** The browser bridge extension's listing in the browser's extension store. */
export const EXTENSION_LISTING_URL: string = setting(
  import.meta.env.VITE_CORVU_EXTENSION_LISTING_URL as string | undefined,
  "https://chromewebstore.google.com/search/Corvu%20OS%20Browser%20Bridge",
);

/** The integration-connection service's logo endpoint; a service's logo is "{this}/api/{key}". */
export const INTEGRATION_LOGO_URL: string = setting(
  import.meta.env.VITE_CORVU_INTEGRATION_LOGO_URL as string | undefined,
  `${BASE_URL}/logos`,
);
