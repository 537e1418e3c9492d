import type { AvatarState } from "./AvatarCharacter";
import { parseTime } from "./format";
import type { ChatMessage } from "./messages";
import type { ProactiveAction, ProactiveEvent } from "./records";

export const NOTICE_POLL_INTERVAL_MS = 30000;
export const SNOOZE_MS = 600000;
export const DISMISS_FALLBACK_MS = 1440 * 60000;
export const NOTICE_FAILURE_THRESHOLD = 2;
const REACTION_KEY = "vexa.avatarNoticeReaction";

export function pickAvatarState(
  chatState: "ready" | "thinking",
  connectionError: boolean,
  hasUnseenNotice: boolean,
): AvatarState {
  if (chatState !== "ready") return chatState;
  if (connectionError) return "error";
  if (hasUnseenNotice) return "attention";
  return "ready";
}

// Storage that cannot be read counts as the reaction on.
export function readAvatarNoticeReaction(): boolean {
  try {
    return window.localStorage.getItem(REACTION_KEY) !== "off";
  } catch {
    return true;
  }
}

export function writeAvatarNoticeReaction(on: boolean): void {
  try {
    window.localStorage.setItem(REACTION_KEY, on ? "on" : "off");
  } catch {
    // the preference still changes for this page
  }
}

export function noticeKindLabel(event: ProactiveEvent): string {
  switch (event.type) {
    case "calendar_upcoming":
    case "calendar_changed":
      return "Agenda";
    case "reminder_due":
      return "Lembrete";
    default:
      return "Aviso";
  }
}

function offeredAction(event: ProactiveEvent, kind: string): ProactiveAction | undefined {
  return event.availableActions.find(
    (action) => action.kind === kind && action.riskLevel === "low" && !action.requiresConfirmation,
  );
}

// Only low-risk snooze and dismiss actions without a confirmation step are offered.
export function offeredActions(event: ProactiveEvent) {
  return { snooze: offeredAction(event, "snooze"), dismiss: offeredAction(event, "dismiss") };
}

// Newest first; a time that does not parse compares equal to any other (the sort is stable).
export function sortNoticesNewestFirst(notices: readonly ProactiveEvent[]): ProactiveEvent[] {
  return [...notices].sort((a, b) => {
    const difference = parseTime(b.createdAt) - parseTime(a.createdAt);
    return Number.isNaN(difference) ? 0 : difference;
  });
}

export function noticeMessage(event: ProactiveEvent, now: number): ChatMessage {
  const created = parseTime(event.createdAt);
  return {
    id: `notice-${event.eventId}-${now}`,
    role: "vexa",
    content: `${event.title}\n${event.body}`,
    createdAt: Number.isFinite(created) && created !== 0 ? created : now,
    notice: { event },
  };
}

// Until when an applied action keeps the notice out of the list.
export function hiddenUntil(
  action: "snooze" | "dismiss",
  listed: ProactiveEvent | undefined,
  now: number,
): number {
  if (action === "snooze") return now + SNOOZE_MS;
  const expires = parseTime(listed?.expiresAt);
  return Number.isFinite(expires) ? expires : now + DISMISS_FALLBACK_MS;
}
