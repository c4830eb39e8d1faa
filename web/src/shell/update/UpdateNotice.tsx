// The update notice and pill are not built yet; the root keeps their place above the routes.
export function UpdateNotice() {
  return null;
}

export function UpdatePill() {
  return null;
}
