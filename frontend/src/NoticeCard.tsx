import { formatShortDateTime } from "./format";
import type { NoticeStatus } from "./messages";
import { noticeKindLabel, offeredActions } from "./notices";
import type { ProactiveEvent } from "./records";

export type NoticeActionKind = "snooze" | "dismiss";

export function NoticeCard({
  event,
  status,
  onAction,
  busyEventId,
}: {
  event: ProactiveEvent;
  status: NoticeStatus | undefined;
  onAction: (eventId: string, actionId: string, action: NoticeActionKind) => void;
  busyEventId: string | undefined;
}) {
  const { snooze, dismiss } = offeredActions(event);
  const busy = busyEventId === event.eventId;
  return (
    <div className={`vexa-notice vexa-notice--${event.priority}`}>
      <span className="vexa-notice__label">Aviso · {noticeKindLabel(event)}</span>
      <strong>{event.title}</strong>
      <p>{event.body}</p>
      <time dateTime={event.createdAt}>{formatShortDateTime(event.createdAt)}</time>
      {status !== undefined && (
        <span className="vexa-notice__status" role="status">
          {status === "snoozed" ? "Adiado por 10 minutos" : "Dispensado"}
        </span>
      )}
      {status === undefined && (snooze || dismiss) && (
        <div className="vexa-notice__actions">
          {snooze && (
            <button type="button" disabled={busy} onClick={() => onAction(event.eventId, snooze.actionId, "snooze")}>
              {busy ? "Atualizando…" : snooze.label}
            </button>
          )}
          {dismiss && (
            <button
              type="button"
              className="is-quiet"
              disabled={busy}
              onClick={() => onAction(event.eventId, dismiss.actionId, "dismiss")}
            >
              {dismiss.label}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
