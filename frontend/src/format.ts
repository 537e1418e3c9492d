// Formatting shared by the conversation, recent work, notices and the update panel.

// Milliseconds since the epoch of a date-time text, or NaN when it does not parse.
export function parseTime(text: string | null | undefined): number {
  return typeof text === "string" ? Date.parse(text) : Number.NaN;
}

const shortDateTime = new Intl.DateTimeFormat("pt-BR", {
  day: "2-digit",
  month: "short",
  hour: "2-digit",
  minute: "2-digit",
});

export function formatShortDateTime(text: string | null | undefined): string {
  const time = parseTime(text);
  return Number.isFinite(time) ? shortDateTime.format(time) : "Atualização recente";
}

const hourMinute = new Intl.DateTimeFormat("pt-BR", { hour: "2-digit", minute: "2-digit" });

// Two-digit hour and minute in local time.
export function formatHourMinute(time: number | Date): string {
  return hourMinute.format(time);
}

const MEBIBYTE = 1048576;

// Both divisions are by powers of two, so the halves are exact and Math.round rounds them up.
export function formatByteSize(bytes: number): string {
  if (bytes < MEBIBYTE) {
    return `${Math.max(1, Math.round(bytes / 1024))} KB`;
  }
  return `${(Math.round((bytes * 10) / MEBIBYTE) / 10).toFixed(1)} MB`;
}
