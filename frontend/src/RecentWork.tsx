import { Earth, History, Monitor, Smartphone, type LucideIcon } from "lucide-react";
import { formatShortDateTime } from "./format";
import { ViewHeader } from "./LocalHistoryView";
import type { RecentWorkEntry } from "./records";

const CHANNELS: [string, string, LucideIcon][] = [
  ["whatsapp", "WhatsApp", Smartphone],
  ["web", "Chat Web", Earth],
  ["vexa", "Zelvo Bot", Monitor],
];

function channelOf(origin: string): [string, LucideIcon] {
  const known = CHANNELS.find(([channel]) => channel === origin);
  return known ? [known[1], known[2]] : ["Canal pessoal", History];
}

export interface RecentWorkViewProps {
  onBack: () => void;
  entries: readonly RecentWorkEntry[];
  isLoading: boolean;
  feedback: string;
  canRefresh: boolean;
  onRefresh: () => void;
  selectedHandoffId: number | undefined;
  onContinue: (entry: RecentWorkEntry) => void;
  onClearSelection: () => void;
  onStartNewTask: () => void;
  onArchive: (entry: RecentWorkEntry) => void;
  archiveBusy: boolean;
}

export function RecentWorkView(props: RecentWorkViewProps) {
  const { entries, isLoading, archiveBusy } = props;
  const actionsDisabled = !props.canRefresh || isLoading;
  return (
    <section className="vexa-unified-history" aria-label="Trabalho recente">
      <ViewHeader
        title="Trabalho recente"
        subtitle="Opções avançadas para mudar ou encerrar o contexto"
        onBack={props.onBack}
      />
      <div className="vexa-unified-history__banner" aria-live="polite">
        <span className="vexa-unified-history__banner-icon" aria-hidden="true">
          <History size={18} />
        </span>
        <div>
          <strong>Continuidade automática e segura</strong>
          <p>
            Na conversa comum, o Zelvo Bot continua automaticamente uma única tarefa pessoal recente. Use esta
            área só para mudar de trabalho, iniciar algo novo ou encerrar uma tarefa. Nunca há transcrições de
            grupos, contatos externos ou Telegram sem vínculo seguro.
          </p>
        </div>
      </div>
      <div className="vexa-unified-history__sources" role="group" aria-label="Canais previstos">
        {CHANNELS.map(([channel, label, Icon]) => (
          <span key={channel}>
            <Icon size={14} aria-hidden="true" /> {label}
          </span>
        ))}
      </div>
      <div className="vexa-unified-history__actions">
        <button type="button" disabled={actionsDisabled} onClick={props.onRefresh}>
          <History size={15} aria-hidden="true" /> {isLoading ? "Consultando…" : "Atualizar trabalho recente"}
        </button>
        <button type="button" disabled={actionsDisabled} onClick={props.onStartNewTask}>
          Iniciar novo trabalho
        </button>
        {!props.canRefresh && <p>Conecte este Zelvo Bot pela sua conta antes de consultar.</p>}
      </div>
      {props.feedback !== "" && (
        <p className="vexa-unified-history__feedback" role="status">
          {props.feedback}
        </p>
      )}
      {entries.length > 0 ? (
        <div className="vexa-unified-history__timeline">
          {entries.map((entry, index) => {
            const [label, Icon] = channelOf(entry.originChannel);
            const selected = entry.handoffId !== undefined && entry.handoffId === props.selectedHandoffId;
            return (
              <article className="vexa-unified-history__entry" key={entry.handoffId ?? `entry-${index}`}>
                <span className="vexa-unified-history__entry-icon" aria-hidden="true">
                  <Icon size={15} />
                </span>
                <div>
                  <strong>{entry.title}</strong>
                  <span>
                    {label} · Atualizado {formatShortDateTime(entry.updatedAt)}
                  </span>
                  {entry.handoffId !== undefined && (
                    <div className="vexa-unified-history__entry-actions">
                      <button
                        type="button"
                        className={selected ? "is-selected" : undefined}
                        disabled={archiveBusy}
                        onClick={() => props.onContinue(entry)}
                      >
                        {selected ? "Trabalho selecionado" : "Usar este trabalho agora"}
                      </button>
                      <button type="button" disabled={archiveBusy} onClick={() => props.onArchive(entry)}>
                        Arquivar
                      </button>
                    </div>
                  )}
                </div>
                <span
                  className={`vexa-unified-history__approval vexa-unified-history__approval--${entry.approvalState}`}
                >
                  {entry.approvalState === "pending" ? "Aprovação pendente" : "Sem ação pendente"}
                </span>
              </article>
            );
          })}
        </div>
      ) : (
        <div className="vexa-history__empty vexa-unified-history__empty">
          <History size={24} aria-hidden="true" />
          <strong>Nenhum trabalho recente</strong>
          <span>
            {isLoading
              ? "Consultando somente metadados pessoais permitidos…"
              : "O histórico local desta janela continua separado e temporário."}
          </span>
        </div>
      )}
      {props.selectedHandoffId !== undefined && (
        <div className="vexa-unified-history__selection" role="status">
          <strong>Um trabalho foi selecionado.</strong>
          <span>Ele vale somente para a próxima mensagem e não autoriza ações externas.</span>
          <button type="button" disabled={archiveBusy} onClick={props.onClearSelection}>
            Voltar ao automático
          </button>
        </div>
      )}
      <p className="vexa-history__note">
        A seleção usa somente uma referência segura. O Zelvo Bot confirma sua conta e o estado da tarefa antes de
        continuar; aprovações nunca são transferidas.
      </p>
    </section>
  );
}

// The strip above the conversation while the next message carries a choice.
export function ContinuityStrip({
  label,
  title,
  line,
  action,
  disabled,
  onAction,
}: {
  label: string;
  title: string;
  line: string;
  action: string;
  disabled: boolean;
  onAction: () => void;
}) {
  return (
    <div className="vexa-continuity-active" role="status" aria-label={label}>
      <div>
        <strong>{title}</strong>
        <span>{line}</span>
      </div>
      <button type="button" disabled={disabled} onClick={onAction}>
        {action}
      </button>
    </div>
  );
}
