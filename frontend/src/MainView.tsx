import { ChevronDown, ShieldCheck, X } from "lucide-react";
import { useRef, useState } from "react";
import {
  AccountSection,
  ConnectionSummary,
  OldPairingSection,
  PrivacySection,
  SettingsSection,
  VaultDialog,
} from "./AccountScreens";
import { AvatarCharacter } from "./AvatarCharacter";
import { invoke } from "./bridge";
import { Composer, ConversationSection } from "./Conversation";
import { LocalHistoryView } from "./LocalHistoryView";
import { useAttachments } from "./main-view/useAttachments";
import { useChat } from "./main-view/useChat";
import { useConnection } from "./main-view/useConnection";
import { useEndInSight } from "./main-view/useEndInSight";
import { useNotices } from "./main-view/useNotices";
import { useOldPairing } from "./main-view/useOldPairing";
import { useRecentWork } from "./main-view/useRecentWork";
import { useRemoteHistory } from "./main-view/useRemoteHistory";
import { useStartupReads } from "./main-view/useStartupReads";
import { useUpdates } from "./main-view/useUpdates";
import { NoticeCard } from "./NoticeCard";
import { OverflowMenu } from "./OverflowMenu";
import { ContinuityStrip, RecentWorkView } from "./RecentWork";
import { deriveFlags } from "./records";
import { currentWindowLabel, DRAG_REGION_ATTRIBUTE, isInsideShell } from "./shell";
import { UpdateBanner, UpdatePanel } from "./UpdatePanel";

type View = "chat" | "history" | "unified";

const dragRegion = { [DRAG_REGION_ATTRIBUTE]: "" } as Record<string, string>;

// The chat window's view, read as its frame: the derived flags, one hook per concern (main-view/),
// the layout. The hooks keep their state in this component, the window's one state owner; the
// components below only draw and report.
export function MainView() {
  const [insideShell] = useState(isInsideShell);
  const [expanded, setExpanded] = useState(true);
  const [view, setView] = useState<View>("chat");
  const [settingsOpen, setSettingsOpen] = useState(false);
  const workspace = useRef<HTMLDivElement>(null);
  const composerInput = useRef<HTMLTextAreaElement>(null);

  const showChat = () => {
    setView("chat");
    setTimeout(() => composerInput.current?.focus(), 0);
  };

  // Effects run in the order the hooks declare them. None before useNotices sends a command at
  // mount, so the first commands go out in a fixed order: the avatar's state (useNotices), then
  // the vault, connection and older pairing statuses (useStartupReads).
  const connection = useConnection(insideShell);
  const pairing = useOldPairing(insideShell);
  const flags = deriveFlags(insideShell, connection.status, pairing.status);
  const { chatAvailable, attachmentsAvailable, isConnected, connectionFinishing } = flags;
  const attachments = useAttachments(flags);
  const recentWork = useRecentWork(insideShell, flags.v2ChatAvailable, showChat);
  const chat = useChat({ insideShell, flags, composerInput, attachments, recentWork, connection });
  const notices = useNotices({
    insideShell,
    noticesAvailable: flags.noticesAvailable,
    chatState: chat.chatState,
    setMessages: chat.setMessages,
  });
  useStartupReads(insideShell, connection, pairing);
  useRemoteHistory(flags.historyAvailable, connection.status, chat.setMessages);
  const updates = useUpdates(insideShell);
  useEndInSight(workspace, view, chat.messages);

  const { chatState, isThinking, messages } = chat;
  const { avatarState } = notices;
  const connectionStatus = connection.status;
  const pairingStatus = pairing.status;

  const collapse = () => {
    chat.setChatState("ready");
    setExpanded(false);
  };

  const hideWindow = () => {
    if (!insideShell) {
      collapse();
      return;
    }
    invoke("plugin:window|hide", { label: currentWindowLabel() }).catch(collapse);
  };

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
      {insideShell && notices.state !== "error" && notices.feedback !== "" && (
        <p className="vexa-proactive-status" role="status">
          {notices.feedback}
        </p>
      )}
      {insideShell && notices.state === "loading" && notices.notices.length === 0 && (
        <p className="vexa-proactive-status" role="status">
          Verificando avisos…
        </p>
      )}
      {insideShell && notices.state === "error" && (
        <div className="vexa-proactive-error" role="status">
          <span>{notices.feedback}</span>
          <button type="button" onClick={notices.retry}>
            Tentar novamente
          </button>
        </div>
      )}
      {insideShell && connectionStatus && !isConnected && !settingsOpen && (
        <ConnectionSummary
          connection={connectionStatus.connection as "notConnected" | "authorizing" | "failed"}
          busy={connection.busy}
          onConnect={connection.openVaultDialog}
        />
      )}
      {insideShell && updates.state === "available" && updates.details && !settingsOpen && (
        <UpdateBanner version={updates.details.version} onOpen={() => setSettingsOpen(true)} />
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
            subtitle={updates.state === "available" ? "Uma nova versão está pronta" : "Verificar quando você quiser"}
          >
            <UpdatePanel
              state={updates.state}
              update={updates.details}
              progress={updates.progress}
              feedback={updates.feedback}
              onCheck={() => void updates.check()}
              onInstall={() => void updates.install()}
            />
          </SettingsSection>
          <PrivacySection persistentPairing={pairingStatus?.transport === "persistentReady"} />
          {connectionStatus && (
            <AccountSection
              status={connectionStatus}
              finishing={connectionFinishing}
              busy={connection.busy}
              vaultReady={connection.vaultReady}
              notice={connection.notice}
              onSignIn={connection.openVaultDialog}
              onDisconnect={() => void connection.disconnect()}
            />
          )}
          {pairingStatus?.transport === "persistentReady" &&
            pairingStatus.pairing !== "notConnected" &&
            !isConnected && (
              <OldPairingSection
                status={pairingStatus}
                busy={pairing.busy}
                vaultReady={connection.vaultReady}
                feedback={pairing.feedback}
                forgetConfirm={pairing.forgetConfirm}
                chatAvailable={chatAvailable}
                attachmentsAvailable={attachmentsAvailable}
                onStep={(command) => void pairing.runStep(command)}
                onCopyCode={pairing.copyConfirmationCode}
                onRefresh={pairing.refresh}
                onForgetConfirm={pairing.setForgetConfirm}
                onForget={() => void pairing.forget(recentWork.forgetAll)}
              />
            )}
        </div>
      )}
      {recentWork.selectedHandoffId !== undefined && (
        <ContinuityStrip
          label="Retomada selecionada"
          title="Trabalho selecionado"
          line="Será usado somente na próxima mensagem e não autoriza ações externas."
          action="Voltar ao automático"
          disabled={isThinking}
          onAction={recentWork.clearSelection}
        />
      )}
      {recentWork.startNewTask && (
        <ContinuityStrip
          label="Novo trabalho selecionado"
          title="Novo trabalho"
          line="A próxima mensagem não retomará contexto anterior."
          action="Cancelar"
          disabled={isThinking}
          onAction={recentWork.cancelNewTask}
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
            onAction={(eventId, actionId, action) => void notices.applyAction(eventId, actionId, action)}
            busyEventId={notices.busyEventId}
          />
        )}
      />
    </>
  );

  let workspaceView;
  if (view === "history") {
    workspaceView = (
      <LocalHistoryView messages={messages} onBack={() => setView("chat")} onClear={chat.clearLocalHistory} />
    );
  } else if (view === "unified") {
    workspaceView = (
      <RecentWorkView
        onBack={() => setView("chat")}
        entries={recentWork.entries}
        isLoading={recentWork.loading}
        feedback={recentWork.feedback}
        canRefresh={flags.recentWorkAvailable}
        onRefresh={() => void recentWork.refresh()}
        selectedHandoffId={recentWork.selectedHandoffId}
        onContinue={recentWork.select}
        onClearSelection={recentWork.clearSelection}
        onStartNewTask={recentWork.beginNewTask}
        onArchive={(entry) => void recentWork.archive(entry)}
        archiveBusy={recentWork.archiveBusy}
      />
    );
  } else {
    workspaceView = chatBlocks;
  }

  return (
    <main className="vexa-shell" aria-label="Zelvo Bot Desktop">
      {connection.vaultDialogOpen && (
        <VaultDialog
          onCancel={() => connection.setVaultDialogOpen(false)}
          onContinue={() => {
            connection.setVaultDialogOpen(false);
            void connection.beginLogin();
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
              recentWork.beginNewTask();
            }}
            onHistory={() => setView("history")}
            onRecentWork={() => setView("unified")}
            onSettings={() => {
              setView("chat");
              setSettingsOpen(true);
            }}
            avatarNoticeReaction={notices.avatarNoticeReaction}
            onToggleAvatarNoticeReaction={notices.toggleAvatarNoticeReaction}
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
        v2ChatAvailable={flags.v2ChatAvailable}
        v1ChatAvailable={flags.v1ChatAvailable}
        attachmentsAvailable={attachmentsAvailable}
        isThinking={isThinking}
        composerText={chat.composerText}
        onComposerText={chat.setComposerText}
        pendingAttachments={attachments.pending}
        attachmentFeedback={attachments.feedback}
        chatFeedback={chat.feedback}
        onPickFiles={attachments.add}
        onRemoveAttachment={attachments.remove}
        onSend={() => void chat.send()}
        composerInput={composerInput}
        fileInput={attachments.fileInput}
      />
    </main>
  );
}
