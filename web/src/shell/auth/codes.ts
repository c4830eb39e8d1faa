// Six-digit codes as the sign-in pages take them.
export const CODE_LENGTH = 6;

/** Only the digits of a typed or pasted text, at most six. */
export function codeDigits(text: string): string {
  return text.replace(/\D/g, "").slice(0, CODE_LENGTH);
}
