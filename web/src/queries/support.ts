// Talking back to the makers: support tickets and the occasional check-in.
import { feedback } from "../api/catalogue";
import { apiFetch } from "../api/client";
import { boolean, parse, record } from "../validation/shape";

export type TicketCategory = "bug" | "feature" | "other";

export async function submitTicket(category: TicketCategory, subject: string, body: string): Promise<void> {
  await apiFetch<unknown>("/support/ticket", { method: "POST", body: JSON.stringify({ category, subject, body }) });
}

/** Whether the user already answered the check-in. */
export async function checkinAnswered(): Promise<boolean> {
  return parse(record({ answered: boolean }), await feedback.checkinStatus(), "checkin").answered;
}

export async function sendCheckin(rating: number, message: string): Promise<void> {
  await feedback.submitCheckin({ rating, message });
}
