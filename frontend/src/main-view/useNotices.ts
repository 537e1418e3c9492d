import { useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import { ignore, invoke } from "../bridge";
import type { ChatMessage } from "../messages";
import type { NoticeActionKind } from "../NoticeCard";
import {
  hiddenUntil,
  NOTICE_FAILURE_THRESHOLD,
  NOTICE_POLL_INTERVAL_MS,
  noticeMessage,
  pickAvatarState,
  readAvatarNoticeReaction,
  sortNoticesNewestFirst,
  writeAvatarNoticeReaction,
} from "../notices";
import type { ProactiveEvent } from "../records";
import type { ChatState } from "./useChat";

type NoticesState = "empty" | "loading" | "success" | "error";

const NOTICE_POLL_FAILED = "Não foi possível verificar avisos agora.";

interface NoticesInputs {
  insideShell: boolean;
  noticesAvailable: boolean;
  chatState: ChatState;
  setMessages: Dispatch<SetStateAction<ChatMessage[]>>;
}

// Proactive notices (the poll, their actions, their messages in the conversation) and the avatar
// window's state, which follows the chat and the notices.
export function useNotices({ insideShell, noticesAvailable, chatState, setMessages }: NoticesInputs) {
  const [notices, setNotices] = useState<ProactiveEvent[]>([]);
  const [state, setState] = useState<NoticesState>("empty");
  const [hasUnseenNotice, setHasUnseenNotice] = useState(false);
  const [failures, setFailures] = useState(0);
  const [feedback, setFeedback] = useState("");
  const [avatarNoticeReaction, setAvatarNoticeReaction] = useState(readAvatarNoticeReaction);
  const [reload, setReload] = useState(0);
  const [busyEventId, setBusyEventId] = useState<string>();
  const pollInFlight = useRef(false);
  const mirror = useRef<ProactiveEvent[]>([]);
  const hidden = useRef(new Map<string, number>());
  const announced = useRef(new Set<string>());

  const connectionError = noticesAvailable && failures >= NOTICE_FAILURE_THRESHOLD;
  const avatarState = pickAvatarState(chatState, connectionError, hasUnseenNotice);

  // Focus clears the unseen-notice mark.
  useEffect(() => {
    const onFocus = () => {
      if (document.hasFocus()) setHasUnseenNotice(false);
    };
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onFocus);
    return () => {
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onFocus);
    };
  }, []);

  // The avatar window follows this window's state.
  useEffect(() => {
    if (!insideShell) return;
    invoke("set_avatar_visual_state", { state: avatarState }).catch(ignore);
  }, [insideShell, avatarState]);

  // A cycle polls at once and then on a timer, one call at a time.
  useEffect(() => {
    if (!noticesAvailable) {
      mirror.current = [];
      hidden.current.clear();
      announced.current.clear();
      setNotices([]);
      setState("empty");
      setFeedback("");
      return;
    }
    let ended = false;
    const poll = async () => {
      if (ended || pollInFlight.current) return;
      pollInFlight.current = true;
      if (mirror.current.length === 0) setState("loading");
      try {
        const events = await invoke<ProactiveEvent[]>("poll_quorvane_proactive_events");
        if (ended) return;
        const now = Date.now();
        const hiddenNow = hidden.current;
        for (const [eventId, until] of hiddenNow) if (until <= now) hiddenNow.delete(eventId);
        const visible = sortNoticesNewestFirst(events.filter((event) => (hiddenNow.get(event.eventId) ?? 0) <= now));
        mirror.current = visible;
        setNotices(visible);
        setState(visible.length > 0 ? "success" : "empty");
        setFailures(0);
        setFeedback("");
        const fresh = visible.filter((event) => !announced.current.has(event.eventId));
        if (fresh.length === 0) return;
        fresh.forEach((event) => announced.current.add(event.eventId));
        if (!document.hasFocus()) setHasUnseenNotice(true);
        setMessages((current) => [...current, ...fresh.map((event) => noticeMessage(event, now))]);
        if (readAvatarNoticeReaction()) invoke("notify_avatar_notice").catch(ignore);
      } catch {
        if (ended) return;
        setState("error");
        setFailures((count) => count + 1);
        setFeedback(NOTICE_POLL_FAILED);
      } finally {
        pollInFlight.current = false;
      }
    };
    void poll();
    const timer = setInterval(() => void poll(), NOTICE_POLL_INTERVAL_MS);
    return () => {
      ended = true;
      clearInterval(timer);
    };
  }, [noticesAvailable, reload]);

  const retry = () => setReload((count) => count + 1);

  const applyAction = async (eventId: string, actionId: string, action: NoticeActionKind) => {
    if (!insideShell || !noticesAvailable) return;
    setBusyEventId(eventId);
    try {
      const applied = await invoke<boolean>("apply_quorvane_proactive_action", { eventId, actionId, action });
      if (applied !== true) {
        setFeedback("Este aviso expirou ou já foi atualizado. Recarregando a lista.");
        retry();
        return;
      }
      const now = Date.now();
      const listed = mirror.current.find((event) => event.eventId === eventId);
      hidden.current.set(eventId, hiddenUntil(action, listed, now));
      const remaining = mirror.current.filter((event) => event.eventId !== eventId);
      mirror.current = remaining;
      setNotices(remaining);
      setState(remaining.length > 0 ? "success" : "empty");
      setFeedback(action === "snooze" ? "Aviso adiado por 10 minutos." : "Aviso dispensado.");
      if (action === "snooze") announced.current.delete(eventId);
      const status = action === "snooze" ? "snoozed" : "dismissed";
      setMessages((current) =>
        current.map((message) =>
          message.notice?.event.eventId === eventId ? { ...message, notice: { ...message.notice, status } } : message,
        ),
      );
    } catch {
      setFeedback("Não foi possível atualizar o aviso. Ele continua disponível.");
    } finally {
      setBusyEventId(undefined);
    }
  };

  const toggleAvatarNoticeReaction = () => {
    const next = !avatarNoticeReaction;
    writeAvatarNoticeReaction(next);
    setAvatarNoticeReaction(next);
  };

  return {
    notices,
    state,
    feedback,
    avatarState,
    avatarNoticeReaction,
    toggleAvatarNoticeReaction,
    busyEventId,
    applyAction,
    retry,
  };
}
