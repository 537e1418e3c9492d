import { BellPlus, EllipsisVertical, History, Settings2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";

export interface OverflowMenuProps {
  messageCount: number;
  onNewTopic: () => void;
  onHistory: () => void;
  onRecentWork: () => void;
  onSettings: () => void;
  avatarNoticeReaction: boolean;
  onToggleAvatarNoticeReaction: () => void;
}

export function OverflowMenu(props: OverflowMenuProps) {
  const [open, setOpen] = useState(false);
  const container = useRef<HTMLDivElement>(null);

  // Escape or a press outside closes the menu; the watchers live only while it is open.
  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    const onPointer = (event: Event) => {
      if (!container.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("pointerdown", onPointer);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("pointerdown", onPointer);
    };
  }, [open]);

  const choose = (action: () => void) => () => {
    setOpen(false);
    action();
  };

  return (
    <div className="vexa-overflow-menu" ref={container}>
      <button
        type="button"
        className={open ? "is-active" : undefined}
        aria-label="Abrir mais opções"
        title="Mais opções"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((value) => !value)}
      >
        <EllipsisVertical size={19} aria-hidden="true" />
      </button>
      {open && (
        <div className="vexa-overflow-menu__panel" role="menu" aria-label="Mais opções do Zelvo Bot">
          <button type="button" role="menuitem" onClick={choose(props.onNewTopic)}>
            <span aria-hidden="true">✎</span>
            <span>Novo assunto</span>
          </button>
          <button type="button" role="menuitem" onClick={choose(props.onHistory)}>
            <History size={16} aria-hidden="true" />
            <span>Histórico local</span>
            <span className="vexa-overflow-menu__count">{props.messageCount}</span>
          </button>
          <button type="button" role="menuitem" onClick={choose(props.onRecentWork)}>
            <History size={16} aria-hidden="true" />
            <span>Trabalhos recentes</span>
          </button>
          <button
            type="button"
            role="menuitemcheckbox"
            aria-checked={props.avatarNoticeReaction}
            onClick={choose(props.onToggleAvatarNoticeReaction)}
          >
            <BellPlus size={16} aria-hidden="true" />
            <span>Reação do avatar a avisos</span>
            <small>{props.avatarNoticeReaction ? "Ativada" : "Desativada"}</small>
          </button>
          <div className="vexa-overflow-menu__separator" role="separator" />
          <button type="button" role="menuitem" onClick={choose(props.onSettings)}>
            <Settings2 size={16} aria-hidden="true" />
            <span>Conta e atualizações</span>
          </button>
        </div>
      )}
    </div>
  );
}
