import { Copy, File as FileIcon, History, Paperclip, Send, ShieldCheck, X } from "lucide-react";
import {
  useEffect,
  useRef,
  useState,
  type FormEvent,
  type KeyboardEvent,
  type ReactNode,
  type RefObject,
} from "react";
import { FILE_INPUT_ACCEPT, MAX_ATTACHMENTS, type Attachment } from "./attachments";
import { AvatarCharacter } from "./AvatarCharacter";
import { formatByteSize } from "./format";
import type { ChatMessage } from "./messages";

// Bold, emphasis, code and links, tried in that order at each position; insides stay plain text.
const INLINE_TOKEN = /\*\*([^*]+)\*\*|_([^_]+)_|`([^`]+)`|\[([^\]]+)\]\((https?:\/\/[^)\s]+)\)/g;

export function renderInlineMarkdown(line: string): ReactNode[] {
  const pieces: ReactNode[] = [];
  let last = 0;
  for (const match of line.matchAll(INLINE_TOKEN)) {
    const start = match.index;
    if (start > last) pieces.push(line.slice(last, start));
    const [, bold, emphasis, code, label, href] = match;
    if (bold !== undefined) pieces.push(<strong key={start}>{bold}</strong>);
    else if (emphasis !== undefined) pieces.push(<em key={start}>{emphasis}</em>);
    else if (code !== undefined) pieces.push(<code key={start}>{code}</code>);
    else
      pieces.push(
        <a key={start} href={href} target="_blank" rel="noreferrer">
          {label}
        </a>,
      );
    last = start + match[0].length;
  }
  if (last < line.length) pieces.push(line.slice(last));
  return pieces;
}

export function MessageText({ content }: { content: string }) {
  return (
    <>
      {content.split(/\r?\n/).map((line, index) => (
        <span key={index}>
          {index > 0 && <br />}
          {renderInlineMarkdown(line)}
        </span>
      ))}
    </>
  );
}

export function AttachmentChips({
  attachments,
  onRemove,
}: {
  attachments: readonly Attachment[];
  onRemove?: (id: string) => void;
}) {
  if (attachments.length === 0) return null;
  const label = attachments.length === 1 ? "1 anexo local" : `${attachments.length} anexos locais`;
  return (
    <div className="vexa-attachment-chips" role="group" aria-label={label}>
      {attachments.map((attachment) => (
        <span className="vexa-attachment-chip" key={attachment.id}>
          {attachment.previewUrl !== undefined && attachment.type.startsWith("image/") ? (
            <img
              className="vexa-attachment-chip__image"
              src={attachment.previewUrl}
              alt={`Prévia local de ${attachment.name}`}
            />
          ) : (
            <FileIcon size={14} aria-hidden="true" />
          )}
          <span className="vexa-attachment-chip__name" title={attachment.name}>
            {attachment.name}
          </span>
          <small>{formatByteSize(attachment.size)}</small>
          {onRemove && (
            <button
              type="button"
              className="vexa-attachment-chip__remove"
              aria-label={`Remover ${attachment.name}`}
              onClick={() => onRemove(attachment.id)}
            >
              <X size={13} aria-hidden="true" />
            </button>
          )}
        </span>
      ))}
    </div>
  );
}

const COPY_CONFIRMATION_MS = 1600;

export function CopyReplyButton({ text }: { text: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = () => {
    const clipboard = navigator.clipboard;
    if (typeof clipboard?.writeText !== "function") return;
    clipboard.writeText(text).then(
      () => {
        setCopied(true);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), COPY_CONFIRMATION_MS);
      },
      () => undefined,
    );
  };
  return (
    <button
      type="button"
      className="vexa-message-copy"
      aria-label={copied ? "Resposta copiada" : "Copiar resposta"}
      onClick={copy}
    >
      {copied ? "Copiado" : (
        <>
          <Copy size={12} aria-hidden="true" /> Copiar
        </>
      )}
    </button>
  );
}

const DELIVERY_TEXT = {
  processing: "Solicitação em processamento no Zelvo Bot",
  uncertain: "Confirmação pendente — não reenvie esta solicitação",
};

export function MessageBody({ message, compact = false }: { message: ChatMessage; compact?: boolean }) {
  return (
    <div className={compact ? "vexa-history-message__content" : "vexa-message__content"}>
      <p>
        <MessageText content={message.content} />
      </p>
      <AttachmentChips attachments={message.attachments ?? []} />
      {!compact && message.delivery !== undefined && (
        <span
          className={`vexa-message__delivery vexa-message__delivery--${message.delivery}`}
          role="status"
        >
          {DELIVERY_TEXT[message.delivery]}
        </span>
      )}
      {!compact &&
        message.role === "vexa" &&
        message.delivery === undefined &&
        message.content.trim() !== "" && <CopyReplyButton text={message.content} />}
    </div>
  );
}

export function ConversationSection({
  messages,
  isThinking,
  chatAvailable,
  onHistory,
  renderNotice,
}: {
  messages: readonly ChatMessage[];
  isThinking: boolean;
  chatAvailable: boolean;
  onHistory: () => void;
  renderNotice: (message: ChatMessage) => ReactNode;
}) {
  const pose = isThinking ? "thinking" : "ready";
  return (
    <section
      className="vexa-conversation"
      aria-label={chatAvailable ? "Conversa com o Zelvo Bot" : "Conversa"}
    >
      <div className="vexa-conversation__label">
        <span>Hoje</span>
        <span className="vexa-conversation__divider" aria-hidden="true" />
      </div>
      <div className="vexa-messages" aria-live="polite">
        {messages.map((message) =>
          message.notice !== undefined ? (
            <article className="vexa-message vexa-message--vexa vexa-message--notice" key={message.id}>
              <AvatarCharacter size={26} state={pose} />
              {renderNotice(message)}
            </article>
          ) : (
            <article
              key={message.id}
              className={`vexa-message vexa-message--${message.role}${
                message.delivery ? ` vexa-message--${message.delivery}` : ""
              }`}
            >
              {message.role === "vexa" && <AvatarCharacter size={26} state={pose} />}
              <MessageBody message={message} />
            </article>
          ),
        )}
        {isThinking && (
          <article
            className="vexa-message vexa-message--vexa vexa-message--thinking"
            aria-label="Zelvo Bot está pensando"
          >
            <AvatarCharacter size={26} state="thinking" />
            <p>
              <span />
              <span />
              <span />
            </p>
          </article>
        )}
      </div>
      <button type="button" className="vexa-history-link" onClick={onHistory}>
        <History size={15} aria-hidden="true" /> Ver histórico local{" "}
        <span className="vexa-history-link__count">{messages.length}</span>
      </button>
    </section>
  );
}

export const COMPOSER_MAX_HEIGHT = 180;

// Grows the text area with its content up to the cap, then scrolls.
export function autosizeComposer(area: HTMLTextAreaElement | null): void {
  if (area === null) return;
  area.style.height = "auto";
  const height = area.scrollHeight;
  area.style.height = `${Math.min(height, COMPOSER_MAX_HEIGHT)}px`;
  area.style.overflowY = height > COMPOSER_MAX_HEIGHT ? "auto" : "hidden";
}

export interface ComposerProps {
  insideShell: boolean;
  chatAvailable: boolean;
  v2ChatAvailable: boolean;
  v1ChatAvailable: boolean;
  attachmentsAvailable: boolean;
  isThinking: boolean;
  composerText: string;
  onComposerText: (text: string) => void;
  pendingAttachments: readonly Attachment[];
  attachmentFeedback: string;
  chatFeedback: string;
  onPickFiles: (files: File[]) => void;
  onRemoveAttachment: (id: string) => void;
  onSend: () => void;
  composerInput: RefObject<HTMLTextAreaElement | null>;
  fileInput: RefObject<HTMLInputElement | null>;
}

export function Composer(props: ComposerProps) {
  const { isThinking, attachmentsAvailable, pendingAttachments } = props;
  const canSubmit = !isThinking && (props.composerText.trim() !== "" || pendingAttachments.length > 0);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    props.onSend();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && !event.shiftKey) {
      event.preventDefault();
      props.onSend();
    }
  };
  let placeholder = "Escreva sua mensagem";
  if (isThinking) placeholder = "Processando…";
  else if (props.insideShell && !props.chatAvailable) placeholder = "Conecte sua conta Zelvo Bot para começar";
  let scope = "";
  if (props.v2ChatAvailable) scope = " Conectado ao Zelvo Bot";
  else if (props.v1ChatAvailable) scope = " Conectado";
  return (
    <section
      className="vexa-composer-section"
      aria-label={props.chatAvailable ? "Enviar mensagem ao Zelvo Bot" : "Escrever uma mensagem para o Zelvo Bot"}
    >
      <form className="vexa-composer" onSubmit={submit}>
        {(attachmentsAvailable || props.v2ChatAvailable) && (
          <div className="vexa-format-bar" role="group" aria-label="Anexos" aria-disabled={isThinking}>
            <button
              type="button"
              title="Anexar arquivo local"
              aria-label="Anexar arquivo local"
              disabled={isThinking || pendingAttachments.length >= MAX_ATTACHMENTS}
              onClick={() => props.fileInput.current?.click()}
            >
              <Paperclip size={16} aria-hidden="true" />
              Anexar
            </button>
            <input
              ref={props.fileInput}
              type="file"
              multiple
              className="vexa-visually-hidden"
              accept={FILE_INPUT_ACCEPT}
              disabled={isThinking}
              aria-label="Selecionar anexos locais"
              onChange={(event) => props.onPickFiles(Array.from(event.currentTarget.files ?? []))}
            />
          </div>
        )}
        {pendingAttachments.length > 0 && (
          <div className="vexa-composer__attachments" role="group" aria-label="Itens prontos para enviar">
            <span className="vexa-composer__attachments-status">
              <Paperclip size={14} aria-hidden="true" /> Anexos prontos para enviar
            </span>
            <AttachmentChips attachments={pendingAttachments} onRemove={props.onRemoveAttachment} />
          </div>
        )}
        {props.attachmentFeedback !== "" && (
          <p className="vexa-attachment-feedback" role="status">
            {props.attachmentFeedback}
          </p>
        )}
        {props.chatFeedback !== "" && (
          <p className="vexa-chat-feedback" role="status">
            {props.chatFeedback}
          </p>
        )}
        {scope !== "" && (
          <p className="vexa-chat-scope">
            <ShieldCheck size={13} aria-hidden="true" />
            {scope}
          </p>
        )}
        <div
          className={`vexa-composer__entry${isThinking ? " is-thinking" : ""}`}
          aria-busy={isThinking}
        >
          <textarea
            id="vexa-message"
            ref={props.composerInput}
            rows={1}
            maxLength={1000}
            value={props.composerText}
            disabled={isThinking}
            placeholder={placeholder}
            aria-label={attachmentsAvailable ? "Mensagem ou arquivo para o Zelvo Bot" : "Mensagem para o Zelvo Bot"}
            onChange={(event) => props.onComposerText(event.currentTarget.value)}
            onKeyDown={onKeyDown}
          />
          <button
            type="submit"
            className="vexa-composer__submit"
            title="Enviar mensagem"
            aria-label={attachmentsAvailable ? "Enviar mensagem ou arquivo" : "Enviar mensagem"}
            disabled={!canSubmit}
          >
            <Send size={18} aria-hidden="true" />
          </button>
        </div>
        <p className="vexa-composer__hint">
          {isThinking
            ? "Aguarde a resposta antes de enviar outra mensagem"
            : "Enter para enviar · Shift + Enter para nova linha"}
        </p>
      </form>
    </section>
  );
}

