import type { Attachment } from "./attachments";
import { parseTime } from "./format";
import type { ProactiveEvent, RemoteHistoryMessage } from "./records";

export type Delivery = "processing" | "uncertain";
export type NoticeStatus = "snoozed" | "dismissed";

export interface ChatMessage {
  id: string;
  role: "user" | "vexa";
  content: string;
  createdAt: number;
  attachments?: Attachment[];
  delivery?: Delivery;
  notice?: { event: ProactiveEvent; status?: NoticeStatus };
}

export const welcomeMessage: ChatMessage = {
  id: "welcome",
  role: "vexa",
  content: "Olá! Estou pronto para ajudar. Diga o que você precisa.",
  createdAt: Date.now(),
};

export const PREVIEW_REPLY = "Conecte sua conta Zelvo Bot para enviar uma mensagem.";
export const INTERRUPTED_FRAGMENT = "conexão foi interrompida antes da confirmação final";
export const EXPIRED_FRAGMENT = "conexão desta conta expirou ou foi revogada";

// The native side's sentences end without a full stop; the page's own sentence follows after one.
export function joinSentences(first: string, second: string): string {
  return /[.!?]$/.test(first) ? `${first} ${second}` : `${first}. ${second}`;
}

// The remote history replaces the conversation; notice messages follow it.
export function mergeRemoteHistory(
  current: readonly ChatMessage[],
  remote: readonly RemoteHistoryMessage[],
  now: number = Date.now(),
): ChatMessage[] {
  const mapped = remote.map((entry): ChatMessage => {
    const time = parseTime(entry.createdAt);
    return {
      id: `remote-${entry.id}`,
      role: entry.role === "assistant" ? "vexa" : "user",
      content: entry.content,
      createdAt: Number.isFinite(time) ? time : now,
    };
  });
  return [...mapped, ...current.filter((message) => message.notice !== undefined)];
}

export interface SendPlan {
  command: string;
  args: Record<string, unknown>;
  handoffSent: boolean;
  newTaskSent: boolean;
}

// The command for one send: the current connection's commands take precedence over the older ones.
// Media arguments are added when the files are read.
export function planSend(options: {
  v2ChatAvailable: boolean;
  content: string;
  hasAttachments: boolean;
  selectedHandoffId: number | undefined;
  startNewTask: boolean;
}): SendPlan {
  const { v2ChatAvailable, content, hasAttachments } = options;
  if (hasAttachments) {
    return {
      command: v2ChatAvailable ? "send_quorvane_message_with_media" : "send_message_with_media",
      args: { content },
      handoffSent: false,
      newTaskSent: false,
    };
  }
  if (!v2ChatAvailable) {
    return { command: "send_text_message", args: { content }, handoffSent: false, newTaskSent: false };
  }
  const handoff = options.selectedHandoffId;
  const newTask = handoff === undefined && options.startNewTask;
  return {
    command: "send_quorvane_message",
    args: { content, continuityHandoffId: handoff ?? null, startNewTask: newTask },
    handoffSent: handoff !== undefined,
    newTaskSent: newTask,
  };
}
