import { ArrowLeft, History, Trash2 } from "lucide-react";
import type { ReactNode } from "react";
import { MessageBody } from "./Conversation";
import { formatHourMinute } from "./format";
import type { ChatMessage } from "./messages";

// The header row shared by the local history and recent-work views.
export function ViewHeader({
  title,
  subtitle,
  onBack,
  trailing,
}: {
  title: string;
  subtitle: string;
  onBack: () => void;
  trailing?: ReactNode;
}) {
  return (
    <header className="vexa-history__header">
      <button type="button" aria-label="Voltar à conversa" onClick={onBack}>
        <ArrowLeft size={17} aria-hidden="true" />
      </button>
      <div>
        <h2>{title}</h2>
        <p>{subtitle}</p>
      </div>
      {trailing ?? <span aria-hidden="true" />}
    </header>
  );
}

export function LocalHistoryView({
  messages,
  onBack,
  onClear,
}: {
  messages: readonly ChatMessage[];
  onBack: () => void;
  onClear: () => void;
}) {
  const count = messages.length;
  return (
    <section className="vexa-history" aria-label="Histórico local de mensagens">
      <ViewHeader
        title="Histórico local"
        subtitle={`${count} ${count === 1 ? "mensagem" : "mensagens"} nesta janela`}
        onBack={onBack}
        trailing={
          <button
            type="button"
            aria-label="Limpar histórico local"
            title="Limpar histórico local"
            disabled={count === 0}
            onClick={onClear}
          >
            <Trash2 size={16} aria-hidden="true" />
          </button>
        }
      />
      {count > 0 ? (
        <div className="vexa-history__list">
          {messages.map((message) => (
            <article
              key={message.id}
              className={`vexa-history-message vexa-history-message--${message.role}`}
            >
              <div className="vexa-history-message__meta">
                <span>{message.role === "user" ? "Você" : "Zelvo Bot"}</span>
                <time dateTime={new Date(message.createdAt).toISOString()}>
                  {formatHourMinute(message.createdAt)}
                </time>
              </div>
              <MessageBody message={message} compact />
            </article>
          ))}
        </div>
      ) : (
        <div className="vexa-history__empty">
          <History size={24} aria-hidden="true" />
          <strong>Sem mensagens nesta janela</strong>
          <span>As próximas mensagens locais aparecerão aqui.</span>
        </div>
      )}
      <p className="vexa-history__note">
        O histórico é temporário: ele existe somente enquanto esta janela estiver aberta.
      </p>
    </section>
  );
}
