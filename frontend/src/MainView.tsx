import { ChevronDown, ShieldCheck, X } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import {
  AccountSection,
  ConnectionSummary,
  OldPairingSection,
  PAIRING_STEP_TEXTS,
  PrivacySection,
  SettingsSection,
  VaultDialog,
} from "./AccountScreens";
import {
  isAnalysisType,
  makeAttachment,
  planPickedFiles,
  releaseAttachmentPreview,
  toMediaInput,
  type Attachment,
} from "./attachments";
import { AvatarCharacter } from "./AvatarCharacter";
import { invoke, rejectionText } from "./bridge";
import { autosizeComposer, Composer, ConversationSection } from "./Conversation";
import { LocalHistoryView } from "./LocalHistoryView";
import {
  EXPIRED_FRAGMENT,
  INTERRUPTED_FRAGMENT,
  joinSentences,
  mergeRemoteHistory,
  planSend,
  PREVIEW_REPLY,
  welcomeMessage,
  type ChatMessage,
} from "./messages";
import { NoticeCard, type NoticeActionKind } from "./NoticeCard";
import {
  hiddenUntil,
  NOTICE_FAILURE_THRESHOLD,
  NOTICE_POLL_INTERVAL_MS,
  noticeMessage,
  pickAvatarState,
  readAvatarNoticeReaction,
  sortNoticesNewestFirst,
  writeAvatarNoticeReaction,
} from "./notices";
import { OverflowMenu } from "./OverflowMenu";
import { ContinuityStrip, RecentWorkView } from "./RecentWork";
import {
  CONNECTION_FAILED,
  CONNECTION_FALLBACK,
  deriveFlags,
  VAULT_FALLBACK,
  type ChatCompletion,
  type ContextTimelineResponse,
  type PairingTransportStatus,
  type ProactiveEvent,
  type QuorvaneConnectionStatus,
  type RecentWorkEntry,
  type RemoteHistoryMessage,
  type SecureVaultStatus,
} from "./records";
import { currentWindowLabel, DRAG_REGION_ATTRIBUTE, isInsideShell, shell } from "./shell";
import {
  UpdateBanner,
  UpdatePanel,
  type UpdateDetails,
  type UpdateProgress,
  type UpdateState,
} from "./UpdatePanel";

type View = "chat" | "history" | "unified";
type NoticesState = "empty" | "loading" | "success" | "error";
type PairingCommand = "begin_canary_pairing" | "open_canary_approval" | "redeem_canary_pairing";

interface UpdateHandle {
  rid: number;
  version: string;
  body?: string | null;
}

type DownloadEvent =
  | { event: "Started"; data?: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: string; data?: unknown };

const APPROVAL_POLL_MS = 8000;
const UPDATE_CHECK_DELAY_MS = 3000;
const PREVIEW_REPLY_DELAY_MS = 520;
const dragRegion = { [DRAG_REGION_ATTRIBUTE]: "" } as Record<string, string>;

const REFRESH_FAILED_NOTICE =
  "A conexão deste computador precisa ser refeita. Clique em Entrar novamente; sua conversa e seu rascunho foram preservados.";
const NOTICE_POLL_FAILED = "Não foi possível verificar avisos agora.";

function ignore(): void {}

// The chat window's view: it owns every piece of the window's state.
export function MainView() {
  const [insideShell] = useState(isInsideShell);

  const [expanded, setExpanded] = useState(true);
  const [view, setView] = useState<View>("chat");
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [chatState, setChatState] = useState<"ready" | "thinking">("ready");
  const [composerText, setComposerText] = useState("");
  const [messages, setMessages] = useState<ChatMessage[]>(() => [welcomeMessage]);
  const [pendingAttachments, setPendingAttachments] = useState<Attachment[]>([]);
  const [attachmentFeedback, setAttachmentFeedback] = useState("");
  const [vaultStatus, setVaultStatus] = useState<SecureVaultStatus>();
  const [connectionStatus, setConnectionStatus] = useState<QuorvaneConnectionStatus>();
  const [connectionBusy, setConnectionBusy] = useState(false);
  const [connectionNotice, setConnectionNotice] = useState("");
  const [vaultDialogOpen, setVaultDialogOpen] = useState(false);
  const [pairingStatus, setPairingStatus] = useState<PairingTransportStatus>();
  const [pairingBusy, setPairingBusy] = useState(false);
  const [pairingFeedback, setPairingFeedback] = useState("");
  const [pairingForgetConfirm, setPairingForgetConfirm] = useState(false);
  const [recentWork, setRecentWork] = useState<RecentWorkEntry[]>([]);
  const [recentWorkLoading, setRecentWorkLoading] = useState(false);
  const [recentWorkFeedback, setRecentWorkFeedback] = useState("");
  const [selectedHandoffId, setSelectedHandoffId] = useState<number>();
  const [startNewTask, setStartNewTask] = useState(false);
  const [archiveBusy, setArchiveBusy] = useState(false);
  const [notices, setNotices] = useState<ProactiveEvent[]>([]);
  const [noticesState, setNoticesState] = useState<NoticesState>("empty");
  const [hasUnseenNotice, setHasUnseenNotice] = useState(false);
  const [noticeFailures, setNoticeFailures] = useState(0);
  const [noticesFeedback, setNoticesFeedback] = useState("");
  const [avatarNoticeReaction, setAvatarNoticeReaction] = useState(readAvatarNoticeReaction);
  const [noticesReload, setNoticesReload] = useState(0);
  const [busyEventId, setBusyEventId] = useState<string>();
  const [chatFeedback, setChatFeedback] = useState("");
  const [updateState, setUpdateStateValue] = useState<UpdateState>("idle");
  const [updateDetails, setUpdateDetails] = useState<UpdateDetails>();
  const [updateProgress, setUpdateProgress] = useState<UpdateProgress>();
  const [updateFeedback, setUpdateFeedback] = useState("");

  const workspace = useRef<HTMLDivElement>(null);
  const trackedAttachments = useRef<Attachment[]>([]);
  const sendInFlight = useRef(false);
  const composerInput = useRef<HTMLTextAreaElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const localReplyTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const noticePollInFlight = useRef(false);
  const noticesMirror = useRef<ProactiveEvent[]>([]);
  const hiddenNotices = useRef(new Map<string, number>());
  const announcedNotices = useRef(new Set<string>());
  const updateHandle = useRef<UpdateHandle | undefined>(undefined);
  const updateCheckScheduled = useRef(false);
  // Mirrors of state read by timers and by guards that must hold before the next render.
  const updateStateNow = useRef<UpdateState>("idle");
  const approvalInFlight = useRef(false);
  const mounted = useRef(true);

  const flags = deriveFlags(insideShell, connectionStatus, pairingStatus);
  const { v2ChatAvailable, chatAvailable, attachmentsAvailable, noticesAvailable, isConnected } = flags;
  const { connectionFinishing } = flags;
  const isThinking = chatState === "thinking";
  const connectionError = noticesAvailable && noticeFailures >= NOTICE_FAILURE_THRESHOLD;
  const avatarState = pickAvatarState(chatState, connectionError, hasUnseenNotice);
  const vaultReady = vaultStatus?.status === "ready";
  const connection = connectionStatus?.connection;

  const setUpdateState = (state: UpdateState) => {
    updateStateNow.current = state;
    setUpdateStateValue(state);
  };

  // The effects below run in declaration order at mount, which fixes the order of the first
  // commands: avatar state, vault, connection, pairing.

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

  // Every attachment the view holds, for the teardown.
  useEffect(() => {
    trackedAttachments.current = [
      ...pendingAttachments,
      ...messages.flatMap((message) => message.attachments ?? []),
    ];
  }, [pendingAttachments, messages]);

  // The composer grows with its text.
  useLayoutEffect(() => autosizeComposer(composerInput.current), [composerText]);

  // Teardown.
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearTimeout(localReplyTimer.current);
      trackedAttachments.current.forEach(releaseAttachmentPreview);
      releaseUpdateHandle();
    };
    // releaseUpdateHandle reads only references
  }, []);

  // One automatic update check a few seconds after the view appears.
  useEffect(() => {
    if (!insideShell || updateCheckScheduled.current) return;
    updateCheckScheduled.current = true;
    let fired = false;
    const timer = setTimeout(() => {
      fired = true;
      void latest.current.checkForUpdate();
    }, UPDATE_CHECK_DELAY_MS);
    return () => {
      clearTimeout(timer);
      // A remount of the same view (development's strict mode) schedules it again.
      if (!fired) updateCheckScheduled.current = false;
    };
  }, [insideShell]);

  // The vault and connection statuses, read once; a rejected read gets its fallback.
  useStatusRead(insideShell, "secure_vault_status", setVaultStatus, () => setVaultStatus(VAULT_FALLBACK));
  useStatusRead(insideShell, "quorvane_connection_status", setConnectionStatus, () =>
    setConnectionStatus(CONNECTION_FALLBACK),
  );

  // A restored connection is finished by renewing access once each time the flag turns true.
  useEffect(() => {
    if (!insideShell || !connectionFinishing) return;
    let alive = true;
    invoke<QuorvaneConnectionStatus>("refresh_quorvane_connection").then(
      (status) => alive && setConnectionStatus(status),
      () => {
        if (!alive) return;
        setConnectionStatus(CONNECTION_FAILED);
        setConnectionNotice(REFRESH_FAILED_NOTICE);
      },
    );
    return () => {
      alive = false;
    };
  }, [insideShell, connectionFinishing]);

  // Proactive notices: a cycle polls at once and then on a timer, one call at a time.
  useEffect(() => {
    if (!noticesAvailable) {
      noticesMirror.current = [];
      hiddenNotices.current.clear();
      announcedNotices.current.clear();
      setNotices([]);
      setNoticesState("empty");
      setNoticesFeedback("");
      return;
    }
    let ended = false;
    const poll = async () => {
      if (ended || noticePollInFlight.current) return;
      noticePollInFlight.current = true;
      if (noticesMirror.current.length === 0) setNoticesState("loading");
      try {
        const events = await invoke<ProactiveEvent[]>("poll_quorvane_proactive_events");
        if (ended) return;
        const now = Date.now();
        const hidden = hiddenNotices.current;
        for (const [eventId, until] of hidden) if (until <= now) hidden.delete(eventId);
        const visible = sortNoticesNewestFirst(
          events.filter((event) => (hidden.get(event.eventId) ?? 0) <= now),
        );
        noticesMirror.current = visible;
        setNotices(visible);
        setNoticesState(visible.length > 0 ? "success" : "empty");
        setNoticeFailures(0);
        setNoticesFeedback("");
        const fresh = visible.filter((event) => !announcedNotices.current.has(event.eventId));
        if (fresh.length === 0) return;
        fresh.forEach((event) => announcedNotices.current.add(event.eventId));
        if (!document.hasFocus()) setHasUnseenNotice(true);
        setMessages((current) => [...current, ...fresh.map((event) => noticeMessage(event, now))]);
        if (readAvatarNoticeReaction()) invoke("notify_avatar_notice").catch(ignore);
      } catch {
        if (ended) return;
        setNoticesState("error");
        setNoticeFailures((count) => count + 1);
        setNoticesFeedback(NOTICE_POLL_FAILED);
      } finally {
        noticePollInFlight.current = false;
      }
    };
    void poll();
    const timer = setInterval(() => void poll(), NOTICE_POLL_INTERVAL_MS);
    return () => {
      ended = true;
      clearInterval(timer);
    };
  }, [noticesAvailable, noticesReload]);

  // The remote history replaces the conversation for each status received with its scope.
  const historyReadable = flags.historyAvailable;
  const scopes = connectionStatus?.scopes;
  useEffect(() => {
    if (!historyReadable) return;
    let alive = true;
    invoke<RemoteHistoryMessage[]>("read_quorvane_history").then((remote) => {
      if (alive && Array.isArray(remote) && remote.length > 0) {
        setMessages((current) => mergeRemoteHistory(current, remote));
      }
    }, ignore);
    return () => {
      alive = false;
    };
  }, [historyReadable, connection, scopes]);

  // While the browser sign-in is under way, ask for the approval at once and then on a timer.
  useEffect(() => {
    if (!insideShell || connection !== "authorizing") return;
    let alive = true;
    const tick = () => {
      if (approvalInFlight.current) return;
      approvalInFlight.current = true;
      invoke<QuorvaneConnectionStatus>("complete_quorvane_browser_approval")
        .then((status) => alive && setConnectionStatus(status), ignore)
        .finally(() => {
          approvalInFlight.current = false;
        });
    };
    tick();
    const timer = setInterval(tick, APPROVAL_POLL_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [insideShell, connection]);

  // The older pairing's status, read once; none when the read is rejected.
  useStatusRead(insideShell, "pairing_transport_status", setPairingStatus, () => setPairingStatus(undefined));

  // Keep the conversation's end in sight.
  useEffect(() => {
    const element = workspace.current;
    if (view !== "chat" || element === null) return;
    const frame = requestAnimationFrame(() => {
      const reduced = window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
      if (typeof element.scrollTo === "function") {
        element.scrollTo({ top: element.scrollHeight, behavior: reduced ? "auto" : "smooth" });
      } else {
        element.scrollTop = element.scrollHeight;
      }
    });
    return () => cancelAnimationFrame(frame);
  }, [view, messages]);

  // ---- frame ----

  const collapse = () => {
    setChatState("ready");
    setExpanded(false);
  };

  const hideWindow = () => {
    if (!insideShell) {
      collapse();
      return;
    }
    invoke("plugin:window|hide", { label: currentWindowLabel() }).catch(collapse);
  };

  const clearLocalHistory = () => {
    if (sendInFlight.current) {
      setChatFeedback(
        "Há uma solicitação em processamento. Aguarde a confirmação antes de limpar a conversa.",
      );
      return;
    }
    setChatState("ready");
    messages.forEach((message) => {
      if (message.notice === undefined) message.attachments?.forEach(releaseAttachmentPreview);
    });
    setMessages((current) => current.filter((message) => message.notice !== undefined));
  };

  const toggleAvatarNoticeReaction = () => {
    const next = !avatarNoticeReaction;
    writeAvatarNoticeReaction(next);
    setAvatarNoticeReaction(next);
  };

  // ---- account ----

  const openVaultDialog = () => {
    if (insideShell && !connectionBusy && vaultReady) setVaultDialogOpen(true);
  };

  const runConnectionAction = async (command: string, successNotice: string, failureNotice: string) => {
    if (!insideShell) return;
    setConnectionBusy(true);
    setConnectionNotice("");
    try {
      setConnectionStatus(await invoke<QuorvaneConnectionStatus>(command));
      setConnectionNotice(successNotice);
    } catch {
      setConnectionNotice(failureNotice);
    } finally {
      setConnectionBusy(false);
    }
  };

  const beginLogin = () =>
    runConnectionAction(
      "begin_quorvane_login",
      "O navegador foi aberto. Entre na sua conta Zelvo Bot e confirme este computador; o aplicativo concluirá a conexão automaticamente em alguns segundos.",
      "Não foi possível iniciar a conexão segura. Nenhuma credencial foi alterada. Tente novamente em alguns instantes.",
    );

  const disconnectAccount = () =>
    runConnectionAction(
      "forget_quorvane_connection",
      "A conexão deste computador foi removida. Você também pode revogar o dispositivo no painel Web.",
      "Não foi possível remover a conexão deste computador agora. Nenhuma alteração foi feita no servidor.",
    );

  // One v1 command under the family's busy flag; the result replaces the v1 status.
  const runPairingCommand = async (
    command: string,
    successText: string,
    failureText: string,
    onSuccess?: () => void,
  ) => {
    if (!insideShell) return;
    setPairingBusy(true);
    setPairingFeedback("");
    try {
      setPairingStatus(await invoke<PairingTransportStatus>(command));
      onSuccess?.();
      setPairingFeedback(successText);
    } catch {
      setPairingFeedback(failureText);
    } finally {
      setPairingBusy(false);
    }
  };

  const runPairingStep = (command: PairingCommand) =>
    runPairingCommand(
      command,
      PAIRING_STEP_TEXTS[
        command === "begin_canary_pairing" ? "begin" : command === "open_canary_approval" ? "open" : "redeem"
      ],
      command === "redeem_canary_pairing"
        ? "A aprovação ainda não foi reconhecida, o pedido expirou ou não pôde ser concluído."
        : "Não foi possível executar esta etapa da conexão. Nenhum chat foi ativado.",
    );

  const refreshOldPairing = () => {
    if (pairingStatus?.pairing !== "paired") return;
    void runPairingCommand(
      "refresh_connection_capabilities",
      "Conexão atualizada.",
      "Não foi possível atualizar agora. Nenhuma mensagem, arquivo ou ação externa foi enviada.",
    );
  };

  const forgetOldPairing = () =>
    runPairingCommand(
      "forget_local_pairing",
      "A conexão antiga foi removida deste computador. Nenhuma chamada foi feita ao servidor.",
      "Não foi possível remover a conexão antiga. Nenhuma mudança foi feita no servidor.",
      () => {
        setRecentWork([]);
        setRecentWorkFeedback("");
        setSelectedHandoffId(undefined);
        setStartNewTask(false);
        setPairingForgetConfirm(false);
      },
    );

  const copyConfirmationCode = () => {
    const code = pairingStatus?.confirmationCode;
    if (code === null || code === undefined) return;
    const failed = () =>
      setPairingFeedback("Não foi possível copiar automaticamente. Selecione o código e copie manualmente.");
    const clipboard = navigator.clipboard;
    if (typeof clipboard?.writeText !== "function") {
      failed();
      return;
    }
    clipboard
      .writeText(code)
      .then(
        () => setPairingFeedback("Código copiado. Agora abra a página de aprovação e cole-o somente nela."),
        failed,
      );
  };

  // ---- composer and send ----

  const addPickedFiles = (files: File[]) => {
    const plan = planPickedFiles(files, pendingAttachments.length, flags);
    if (plan.add.length > 0) {
      setPendingAttachments((current) => [...current, ...plan.add.map(makeAttachment)]);
    }
    if (plan.feedback !== undefined) setAttachmentFeedback(plan.feedback);
    if (fileInput.current) fileInput.current.value = "";
  };

  const removeAttachment = (id: string) => {
    pendingAttachments.filter((item) => item.id === id).forEach(releaseAttachmentPreview);
    setPendingAttachments((current) => current.filter((item) => item.id !== id));
  };

  const appendPending = (id: string, content: string, attachments: Attachment[]) => {
    const message: ChatMessage = { id, role: "user", content, delivery: "processing", createdAt: Date.now() };
    if (attachments.length > 0) message.attachments = attachments;
    setMessages((current) => [...current, message]);
    setComposerText("");
    setPendingAttachments([]);
    setAttachmentFeedback("");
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

  const sendMessage = async () => {
    const text = composerText.trim();
    const attachments = pendingAttachments;
    if ((text === "" && attachments.length === 0) || isThinking || sendInFlight.current) return;
    if (connectionFinishing) {
      setChatFeedback(
        "Estamos preparando sua conexão. Aguarde alguns segundos e tente enviar novamente; seu rascunho foi preservado.",
      );
      return;
    }
    if (insideShell && !chatAvailable) {
      setChatFeedback("Conecte sua conta Zelvo Bot para começar. Seu texto continua no campo de mensagem.");
      return;
    }
    const pendingId = `pending-${Date.now()}`;
    if (!insideShell) {
      sendInFlight.current = true;
      appendPending(pendingId, text, []);
      setChatFeedback("Processando…");
      localReplyTimer.current = setTimeout(() => {
        settleSend(pendingId, { id: `vexa-${Date.now()}`, role: "vexa", content: PREVIEW_REPLY, createdAt: Date.now() });
        setChatFeedback("Resposta recebida.");
        sendInFlight.current = false;
        setChatState("ready");
        localReplyTimer.current = undefined;
      }, PREVIEW_REPLY_DELAY_MS);
      return;
    }
    const hasAttachments = attachments.length > 0;
    if (
      hasAttachments &&
      !attachmentsAvailable &&
      !(v2ChatAvailable && attachments.every((item) => isAnalysisType(item.type)))
    ) {
      setChatFeedback("Para enviar um arquivo ou áudio, entre novamente com sua conta Zelvo Bot.");
      return;
    }
    const plan = planSend({ v2ChatAvailable, content: text, hasAttachments, selectedHandoffId, startNewTask });
    sendInFlight.current = true;
    appendPending(pendingId, text === "" ? "Anexos enviados para este chat" : text, attachments);
    setChatFeedback(hasAttachments ? "Enviando seu arquivo ou áudio…" : "Consultando o Zelvo Bot…");
    try {
      const args = hasAttachments
        ? { ...plan.args, attachments: await Promise.all(attachments.map(toMediaInput)) }
        : plan.args;
      const reply = await invoke<ChatCompletion>(plan.command, args);
      if (plan.handoffSent) setSelectedHandoffId(undefined);
      if (plan.newTaskSent) setStartNewTask(false);
      const now = Date.now();
      settleSend(pendingId, { id: `vexa-${now}-reply`, role: "vexa", content: reply.content, createdAt: now });
      setChatFeedback(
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
        setChatFeedback(joinSentences(failure, "A solicitação continua visível acima como confirmação pendente."));
      } else {
        setMessages((current) => current.filter((message) => message.id !== pendingId));
        setComposerText(text);
        setPendingAttachments(attachments);
        setAttachmentFeedback(
          hasAttachments ? "Os anexos voltaram ao Composer e permanecem somente nesta janela." : "",
        );
        setChatFeedback(joinSentences(failure, "O texto voltou ao Composer; nada foi reenviado."));
      }
      if (failure.includes(EXPIRED_FRAGMENT)) {
        invoke<QuorvaneConnectionStatus>("quorvane_connection_status").then(setConnectionStatus, ignore);
      }
    } finally {
      sendInFlight.current = false;
      setChatState("ready");
    }
  };

  // ---- recent work ----

  const focusComposerSoon = () => setTimeout(() => composerInput.current?.focus(), 0);

  const refreshRecentWork = async () => {
    if (!insideShell) return;
    setRecentWorkLoading(true);
    setRecentWorkFeedback("");
    try {
      const entries = v2ChatAvailable
        ? await invoke<RecentWorkEntry[]>("read_quorvane_continuity")
        : (await invoke<ContextTimelineResponse>("read_unified_history")).continuity.entries;
      setRecentWork(entries);
      setRecentWorkFeedback(
        entries.length > 0
          ? "Metadados pessoais atualizados. Nenhuma tarefa foi retomada."
          : "Nenhum handoff pessoal elegível está disponível agora.",
      );
    } catch {
      setRecentWork([]);
      setRecentWorkFeedback("Não foi possível atualizar agora. Nenhum conteúdo local ou remoto foi alterado.");
    } finally {
      setRecentWorkLoading(false);
    }
  };

  const resumable = (entry: RecentWorkEntry) => v2ChatAvailable && (entry.handoffId ?? 0) > 0;

  const selectHandoff = (entry: RecentWorkEntry) => {
    if (!resumable(entry)) {
      setRecentWorkFeedback(
        "Esta tarefa não pode ser retomada por esta conexão. Atualize a lista ou conecte sua conta Zelvo Bot.",
      );
      return;
    }
    setStartNewTask(false);
    setSelectedHandoffId(entry.handoffId);
    setRecentWorkFeedback("Trabalho selecionado para uma única próxima mensagem. Nenhuma ação externa foi autorizada.");
    setView("chat");
    focusComposerSoon();
  };

  const clearHandoffSelection = () => {
    setSelectedHandoffId(undefined);
    setStartNewTask(false);
    setRecentWorkFeedback("A próxima mensagem voltará ao contexto automático seguro.");
  };

  const beginNewTask = () => {
    if (!v2ChatAvailable) {
      setRecentWorkFeedback("Conecte sua conta Zelvo Bot para iniciar um novo trabalho.");
      return;
    }
    setSelectedHandoffId(undefined);
    setStartNewTask(true);
    setRecentWorkFeedback("O próximo envio iniciará um trabalho novo, sem retomar contexto anterior.");
    setView("chat");
    focusComposerSoon();
  };

  const archiveRecentWork = async (entry: RecentWorkEntry) => {
    if (!resumable(entry)) {
      setRecentWorkFeedback("Esta tarefa não pode ser arquivada por esta conexão.");
      return;
    }
    const handoffId = entry.handoffId;
    setArchiveBusy(true);
    try {
      const result = await invoke<{ status: string }>("archive_quorvane_continuity", { handoffId });
      if (result?.status === "archived") {
        setRecentWork((current) => current.filter((item) => item.handoffId !== handoffId));
        setSelectedHandoffId((current) => (current === handoffId ? undefined : current));
        setRecentWorkFeedback("Tarefa pessoal arquivada. Nenhuma mensagem, aprovação ou integração foi executada.");
      } else {
        setRecentWorkFeedback(
          "A tarefa já não está ativa ou não pode ser arquivada. Nenhuma outra tarefa foi alterada.",
        );
      }
    } catch {
      setRecentWorkFeedback("Não foi possível arquivar esta tarefa agora. Nenhuma mudança foi confirmada.");
    } finally {
      setArchiveBusy(false);
    }
  };

  // ---- notices ----

  const applyNoticeAction = async (eventId: string, actionId: string, action: NoticeActionKind) => {
    if (!insideShell || !noticesAvailable) return;
    setBusyEventId(eventId);
    try {
      const applied = await invoke<boolean>("apply_quorvane_proactive_action", { eventId, actionId, action });
      if (applied !== true) {
        setNoticesFeedback("Este aviso expirou ou já foi atualizado. Recarregando a lista.");
        setNoticesReload((count) => count + 1);
        return;
      }
      const now = Date.now();
      const listed = noticesMirror.current.find((event) => event.eventId === eventId);
      hiddenNotices.current.set(eventId, hiddenUntil(action, listed, now));
      const remaining = noticesMirror.current.filter((event) => event.eventId !== eventId);
      noticesMirror.current = remaining;
      setNotices(remaining);
      setNoticesState(remaining.length > 0 ? "success" : "empty");
      setNoticesFeedback(action === "snooze" ? "Aviso adiado por 10 minutos." : "Aviso dispensado.");
      if (action === "snooze") announcedNotices.current.delete(eventId);
      const status = action === "snooze" ? "snoozed" : "dismissed";
      setMessages((current) =>
        current.map((message) =>
          message.notice?.event.eventId === eventId ? { ...message, notice: { ...message.notice, status } } : message,
        ),
      );
    } catch {
      setNoticesFeedback("Não foi possível atualizar o aviso. Ele continua disponível.");
    } finally {
      setBusyEventId(undefined);
    }
  };

  // ---- updates ----

  function releaseUpdateHandle() {
    const handle = updateHandle.current;
    updateHandle.current = undefined;
    if (handle === undefined || !isInsideShell()) return Promise.resolve();
    return invoke("plugin:resources|close", { rid: handle.rid }).then(ignore, ignore);
  }

  const checkForUpdate = async () => {
    const current = updateStateNow.current;
    if (!insideShell || current === "checking" || current === "downloading") return;
    updateStateNow.current = "checking";
    await releaseUpdateHandle();
    setUpdateState("checking");
    setUpdateDetails(undefined);
    setUpdateProgress(undefined);
    setUpdateFeedback("");
    try {
      const update = await invoke<UpdateHandle | null>("plugin:updater|check", { timeout: 15000 });
      if (update === null || update === undefined) {
        setUpdateState("current");
        setUpdateFeedback("O Zelvo Bot já está atualizado.");
        return;
      }
      updateHandle.current = update;
      // A handle that arrives after the view went away is released at once.
      if (!mounted.current) void releaseUpdateHandle();
      const notes = typeof update.body === "string" ? update.body.trim() : "";
      setUpdateDetails({ version: update.version, notes: notes === "" ? undefined : notes });
      setUpdateState("available");
      setUpdateFeedback("Uma atualização assinada está pronta. Você decide quando instalar.");
    } catch {
      setUpdateState("failed");
      setUpdateFeedback(
        "Não foi possível verificar atualizações agora. A conversa e a conexão atual continuam funcionando normalmente.",
      );
    }
  };

  const installUpdate = async () => {
    const handle = updateHandle.current;
    if (handle === undefined || updateStateNow.current !== "available") return;
    setUpdateState("downloading");
    setUpdateFeedback("Baixando e verificando a atualização assinada…");
    let downloadedBytes = 0;
    let totalBytes: number | undefined;
    const onEvent = (message: DownloadEvent) => {
      if (message.event === "Started") {
        const length = (message.data as { contentLength?: number | null } | undefined)?.contentLength;
        totalBytes = typeof length === "number" ? length : undefined;
      } else if (message.event === "Progress") {
        downloadedBytes += (message.data as { chunkLength: number }).chunkLength;
      } else {
        return;
      }
      setUpdateProgress({ downloadedBytes, totalBytes });
    };
    try {
      const channel = new (shell().Channel)<DownloadEvent>(onEvent);
      await invoke("plugin:updater|download_and_install", { onEvent: channel, rid: handle.rid, timeout: 120000 });
      await invoke("plugin:process|restart");
      setUpdateFeedback("Atualização instalada. Reiniciando o Zelvo Bot…");
    } catch {
      setUpdateState("available");
      setUpdateFeedback(
        "Não foi possível instalar esta atualização. Nenhuma versão foi substituída; tente novamente mais tarde.",
      );
    }
  };

  const latest = useRef({ checkForUpdate });
  latest.current.checkForUpdate = checkForUpdate;

  // ---- render ----

  if (!expanded) {
    return (
      <main className="vexa-shell vexa-shell--collapsed" aria-label="Zelvo Bot Desktop">
        <button
          type="button"
          className="vexa-launcher"
          title="Abrir Zelvo Bot Desktop"
          onClick={() => setExpanded(true)}
        >
          <AvatarCharacter state={avatarState} />
          <span className={`vexa-launcher__indicator vexa-launcher__indicator--${chatState}`} aria-hidden="true" />
          <span>Zelvo Bot</span>
        </button>
      </main>
    );
  }

  const chatBlocks = (
    <>
      <div className="vexa-intro">
        <h1 className="vexa-intro__title">Como posso ajudar?</h1>
        <p className="vexa-intro__subtitle">Use uma sugestão ou escreva o que você precisa.</p>
      </div>
      {insideShell && noticesState !== "error" && noticesFeedback !== "" && (
        <p className="vexa-proactive-status" role="status">
          {noticesFeedback}
        </p>
      )}
      {insideShell && noticesState === "loading" && notices.length === 0 && (
        <p className="vexa-proactive-status" role="status">
          Verificando avisos…
        </p>
      )}
      {insideShell && noticesState === "error" && (
        <div className="vexa-proactive-error" role="status">
          <span>{noticesFeedback}</span>
          <button type="button" onClick={() => setNoticesReload((count) => count + 1)}>
            Tentar novamente
          </button>
        </div>
      )}
      {insideShell && connectionStatus && !isConnected && !settingsOpen && (
        <ConnectionSummary
          connection={connectionStatus.connection as "notConnected" | "authorizing" | "failed"}
          busy={connectionBusy}
          onConnect={openVaultDialog}
        />
      )}
      {insideShell && updateState === "available" && updateDetails && !settingsOpen && (
        <UpdateBanner version={updateDetails.version} onOpen={() => setSettingsOpen(true)} />
      )}
      {insideShell && settingsOpen && (
        <div className="vexa-connection-settings">
          <div className="vexa-connection-settings__header">
            <div>
              <strong>Conta e aplicativo</strong>
              <span>Conecte ou desconecte este computador sem sair da conversa.</span>
            </div>
            <button type="button" aria-label="Fechar ajustes de conexão" onClick={() => setSettingsOpen(false)}>
              Concluído
            </button>
          </div>
          <SettingsSection
            title="Atualizações"
            subtitle={updateState === "available" ? "Uma nova versão está pronta" : "Verificar quando você quiser"}
          >
            <UpdatePanel
              state={updateState}
              update={updateDetails}
              progress={updateProgress}
              feedback={updateFeedback}
              onCheck={() => void checkForUpdate()}
              onInstall={() => void installUpdate()}
            />
          </SettingsSection>
          <PrivacySection persistentPairing={pairingStatus?.transport === "persistentReady"} />
          {connectionStatus && (
            <AccountSection
              status={connectionStatus}
              finishing={connectionFinishing}
              busy={connectionBusy}
              vaultReady={vaultReady}
              notice={connectionNotice}
              onSignIn={openVaultDialog}
              onDisconnect={() => void disconnectAccount()}
            />
          )}
          {pairingStatus?.transport === "persistentReady" &&
            pairingStatus.pairing !== "notConnected" &&
            !isConnected && (
              <OldPairingSection
                status={pairingStatus}
                busy={pairingBusy}
                vaultReady={vaultReady}
                feedback={pairingFeedback}
                forgetConfirm={pairingForgetConfirm}
                chatAvailable={chatAvailable}
                attachmentsAvailable={attachmentsAvailable}
                onStep={(command) => void runPairingStep(command)}
                onCopyCode={copyConfirmationCode}
                onRefresh={refreshOldPairing}
                onForgetConfirm={setPairingForgetConfirm}
                onForget={() => void forgetOldPairing()}
              />
            )}
        </div>
      )}
      {selectedHandoffId !== undefined && (
        <ContinuityStrip
          label="Retomada selecionada"
          title="Trabalho selecionado"
          line="Será usado somente na próxima mensagem e não autoriza ações externas."
          action="Voltar ao automático"
          disabled={isThinking}
          onAction={clearHandoffSelection}
        />
      )}
      {startNewTask && (
        <ContinuityStrip
          label="Novo trabalho selecionado"
          title="Novo trabalho"
          line="A próxima mensagem não retomará contexto anterior."
          action="Cancelar"
          disabled={isThinking}
          onAction={() => setStartNewTask(false)}
        />
      )}
      <ConversationSection
        messages={messages}
        isThinking={isThinking}
        chatAvailable={chatAvailable}
        onHistory={() => setView("history")}
        renderNotice={(message) => (
          <NoticeCard
            event={message.notice!.event}
            status={message.notice!.status}
            onAction={(eventId, actionId, action) => void applyNoticeAction(eventId, actionId, action)}
            busyEventId={busyEventId}
          />
        )}
      />
    </>
  );

  let workspaceView;
  if (view === "history") {
    workspaceView = (
      <LocalHistoryView messages={messages} onBack={() => setView("chat")} onClear={clearLocalHistory} />
    );
  } else if (view === "unified") {
    workspaceView = (
      <RecentWorkView
        onBack={() => setView("chat")}
        entries={recentWork}
        isLoading={recentWorkLoading}
        feedback={recentWorkFeedback}
        canRefresh={flags.recentWorkAvailable}
        onRefresh={() => void refreshRecentWork()}
        selectedHandoffId={selectedHandoffId}
        onContinue={selectHandoff}
        onClearSelection={clearHandoffSelection}
        onStartNewTask={beginNewTask}
        onArchive={(entry) => void archiveRecentWork(entry)}
        archiveBusy={archiveBusy}
      />
    );
  } else {
    workspaceView = chatBlocks;
  }

  return (
    <main className="vexa-shell" aria-label="Zelvo Bot Desktop">
      {vaultDialogOpen && (
        <VaultDialog
          onCancel={() => setVaultDialogOpen(false)}
          onContinue={() => {
            setVaultDialogOpen(false);
            void beginLogin();
          }}
        />
      )}
      <header
        className="vexa-titlebar"
        title="Arraste a barra superior para reposicionar o Zelvo Bot"
        {...dragRegion}
      >
        <div className="vexa-titlebar__identity" {...dragRegion}>
          <AvatarCharacter size={36} state={avatarState} />
          <div className="vexa-titlebar__text">
            <strong>Zelvo Bot Desktop</strong>
            <span className={`vexa-status vexa-status--${chatState}`}>
              <span className="vexa-status__dot" aria-hidden="true" />
              {isThinking ? "Pensando" : "Pronto"}
            </span>
          </div>
        </div>
        <div className="vexa-titlebar__actions">
          <span
            className="vexa-local-pill"
            title={isConnected ? "Conta Zelvo Bot conectada neste computador" : "Conecte sua conta Zelvo Bot para começar"}
          >
            <ShieldCheck size={12} aria-hidden="true" />
            {isConnected ? "Conectado" : "Entrar"}
          </span>
          <OverflowMenu
            messageCount={messages.length}
            onNewTopic={() => {
              setView("chat");
              beginNewTask();
            }}
            onHistory={() => setView("history")}
            onRecentWork={() => setView("unified")}
            onSettings={() => {
              setView("chat");
              setSettingsOpen(true);
            }}
            avatarNoticeReaction={avatarNoticeReaction}
            onToggleAvatarNoticeReaction={toggleAvatarNoticeReaction}
          />
          <button type="button" aria-label="Recolher Zelvo Bot" title="Recolher" onClick={hideWindow}>
            <ChevronDown size={18} aria-hidden="true" />
          </button>
          <button type="button" aria-label="Fechar Zelvo Bot" title="Fechar" onClick={hideWindow}>
            <X size={17} aria-hidden="true" />
          </button>
        </div>
      </header>
      <div className="vexa-workspace" ref={workspace}>
        {workspaceView}
      </div>
      <Composer
        insideShell={insideShell}
        chatAvailable={chatAvailable}
        v2ChatAvailable={v2ChatAvailable}
        v1ChatAvailable={flags.v1ChatAvailable}
        attachmentsAvailable={attachmentsAvailable}
        isThinking={isThinking}
        composerText={composerText}
        onComposerText={setComposerText}
        pendingAttachments={pendingAttachments}
        attachmentFeedback={attachmentFeedback}
        chatFeedback={chatFeedback}
        onPickFiles={addPickedFiles}
        onRemoveAttachment={removeAttachment}
        onSend={() => void sendMessage()}
        composerInput={composerInput}
        fileInput={fileInput}
      />
    </main>
  );
}

// A status read at mount; a result after the teardown is dropped.
function useStatusRead<T>(
  insideShell: boolean,
  command: string,
  onResult: (value: T) => void,
  onFailure: () => void,
) {
  useEffect(() => {
    if (!insideShell) return;
    let alive = true;
    invoke<T>(command).then(
      (value) => alive && onResult(value),
      () => alive && onFailure(),
    );
    return () => {
      alive = false;
    };
    // a read at mount only
  }, [insideShell, command]);
}
