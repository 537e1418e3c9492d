import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { isAnalysisType, releaseAttachmentPreview, toMediaInput, type Attachment } from "../attachments";
import { invoke, rejectionText } from "../bridge";
import { autosizeComposer } from "../Conversation";
import {
  EXPIRED_FRAGMENT,
  INTERRUPTED_FRAGMENT,
  joinSentences,
  planSend,
  PREVIEW_REPLY,
  welcomeMessage,
  type ChatMessage,
} from "../messages";
import type { ChatCompletion, FeatureFlags } from "../records";
import type { Attachments } from "./useAttachments";
import type { Connection } from "./useConnection";
import type { RecentWork } from "./useRecentWork";

const PREVIEW_REPLY_DELAY_MS = 520;

export type ChatState = "ready" | "thinking";

interface ChatInputs {
  insideShell: boolean;
  flags: FeatureFlags;
  composerInput: RefObject<HTMLTextAreaElement | null>;
  attachments: Attachments;
  recentWork: RecentWork;
  connection: Connection;
}

// The conversation and its composer: the messages, the draft, one send at a time (a preview reply
// in a plain browser) and clearing the local history.
export function useChat({ insideShell, flags, composerInput, attachments, recentWork, connection }: ChatInputs) {
  const [messages, setMessages] = useState<ChatMessage[]>(() => [welcomeMessage]);
  const [chatState, setChatState] = useState<ChatState>("ready");
  const [composerText, setComposerText] = useState("");
  const [feedback, setFeedback] = useState("");
  const trackedAttachments = useRef<Attachment[]>([]);
  const sendInFlight = useRef(false);
  const localReplyTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const { v2ChatAvailable, chatAvailable, attachmentsAvailable, connectionFinishing } = flags;
  const isThinking = chatState === "thinking";

  // Every attachment the view holds, for the teardown.
  useEffect(() => {
    trackedAttachments.current = [
      ...attachments.pending,
      ...messages.flatMap((message) => message.attachments ?? []),
    ];
  }, [attachments.pending, messages]);

  // The composer grows with its text.
  useLayoutEffect(() => autosizeComposer(composerInput.current), [composerText]);

  // Teardown.
  useEffect(
    () => () => {
      clearTimeout(localReplyTimer.current);
      trackedAttachments.current.forEach(releaseAttachmentPreview);
    },
    [],
  );

  const clearLocalHistory = () => {
    if (sendInFlight.current) {
      setFeedback("Há uma solicitação em processamento. Aguarde a confirmação antes de limpar a conversa.");
      return;
    }
    setChatState("ready");
    messages.forEach((message) => {
      if (message.notice === undefined) message.attachments?.forEach(releaseAttachmentPreview);
    });
    setMessages((current) => current.filter((message) => message.notice !== undefined));
  };

  const appendPending = (id: string, content: string, sent: Attachment[]) => {
    const message: ChatMessage = { id, role: "user", content, delivery: "processing", createdAt: Date.now() };
    if (sent.length > 0) message.attachments = sent;
    setMessages((current) => [...current, message]);
    setComposerText("");
    attachments.clear();
    setChatState("thinking");
  };

  const settleSend = (pendingId: string, reply: ChatMessage | undefined) => {
    setMessages((current) => {
      const settled = current.map((message) => {
        if (message.id !== pendingId) return message;
        const { delivery: _settled, ...rest } = message;
        return rest;
      });
      return reply ? [...settled, reply] : settled;
    });
  };

  const send = async () => {
    const text = composerText.trim();
    const sent = attachments.pending;
    if ((text === "" && sent.length === 0) || isThinking || sendInFlight.current) return;
    if (connectionFinishing) {
      setFeedback(
        "Estamos preparando sua conexão. Aguarde alguns segundos e tente enviar novamente; seu rascunho foi preservado.",
      );
      return;
    }
    if (insideShell && !chatAvailable) {
      setFeedback("Conecte sua conta Zelvo Bot para começar. Seu texto continua no campo de mensagem.");
      return;
    }
    const pendingId = `pending-${Date.now()}`;
    if (!insideShell) {
      sendInFlight.current = true;
      appendPending(pendingId, text, []);
      setFeedback("Processando…");
      localReplyTimer.current = setTimeout(() => {
        settleSend(pendingId, { id: `vexa-${Date.now()}`, role: "vexa", content: PREVIEW_REPLY, createdAt: Date.now() });
        setFeedback("Resposta recebida.");
        sendInFlight.current = false;
        setChatState("ready");
        localReplyTimer.current = undefined;
      }, PREVIEW_REPLY_DELAY_MS);
      return;
    }
    const hasAttachments = sent.length > 0;
    if (
      hasAttachments &&
      !attachmentsAvailable &&
      !(v2ChatAvailable && sent.every((item) => isAnalysisType(item.type)))
    ) {
      setFeedback("Para enviar um arquivo ou áudio, entre novamente com sua conta Zelvo Bot.");
      return;
    }
    const { selectedHandoffId, startNewTask } = recentWork;
    const plan = planSend({ v2ChatAvailable, content: text, hasAttachments, selectedHandoffId, startNewTask });
    sendInFlight.current = true;
    appendPending(pendingId, text === "" ? "Anexos enviados para este chat" : text, sent);
    setFeedback(hasAttachments ? "Enviando seu arquivo ou áudio…" : "Consultando o Zelvo Bot…");
    try {
      const args = hasAttachments
        ? { ...plan.args, attachments: await Promise.all(sent.map(toMediaInput)) }
        : plan.args;
      const reply = await invoke<ChatCompletion>(plan.command, args);
      recentWork.sent(plan);
      const now = Date.now();
      settleSend(pendingId, { id: `vexa-${now}-reply`, role: "vexa", content: reply.content, createdAt: now });
      setFeedback(
        hasAttachments
          ? "Resposta recebida. Os anexos foram usados somente neste chat; não são entregues automaticamente a ferramentas, canais ou automações."
          : "Resposta recebida.",
      );
    } catch (reason) {
      const failure = rejectionText(
        reason,
        "O envio não pôde ser concluído agora; seu rascunho foi preservado nesta janela.",
      );
      if (failure.includes(INTERRUPTED_FRAGMENT)) {
        setMessages((current) =>
          current.map((message) => (message.id === pendingId ? { ...message, delivery: "uncertain" } : message)),
        );
        setFeedback(joinSentences(failure, "A solicitação continua visível acima como confirmação pendente."));
      } else {
        setMessages((current) => current.filter((message) => message.id !== pendingId));
        setComposerText(text);
        attachments.restore(sent);
        setFeedback(joinSentences(failure, "O texto voltou ao Composer; nada foi reenviado."));
      }
      if (failure.includes(EXPIRED_FRAGMENT)) connection.reread();
    } finally {
      sendInFlight.current = false;
      setChatState("ready");
    }
  };

  return {
    messages,
    setMessages,
    chatState,
    setChatState,
    isThinking,
    composerText,
    setComposerText,
    feedback,
    send,
    clearLocalHistory,
  };
}
