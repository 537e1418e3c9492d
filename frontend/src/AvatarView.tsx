import { useEffect } from "react";
import { AvatarCharacter } from "./AvatarCharacter";

// The floating avatar window. Its drag, click and event handling arrive with the command bridge.
export function AvatarView() {
  useEffect(() => {
    document.body.classList.add("vexa-avatar-window");
    return () => document.body.classList.remove("vexa-avatar-window");
  }, []);

  return (
    <main className="vexa-avatar-float" aria-label="Acesso flutuante local do Zelvo Bot">
      <span className="vexa-avatar-float__drag" aria-hidden="true" />
      <button
        type="button"
        className="vexa-avatar-float__button"
        aria-label="Abrir Zelvo Bot"
        aria-describedby="vexa-avatar-float-help"
        title="Clique para abrir · arraste para reposicionar"
      >
        <AvatarCharacter size={64} state="ready" />
        <span className="vexa-avatar-float__status" aria-hidden="true" />
      </button>
      <span className="vexa-avatar-float__label" aria-hidden="true">
        Zelvo Bot
      </span>
      <span className="vexa-avatar-float__hint" aria-hidden="true">
        Clique para abrir
      </span>
      <span id="vexa-avatar-float-help" className="vexa-visually-hidden">
        Clique para abrir a conversa. Arraste o avatar para reposicionar nesta sessão local.
      </span>
    </main>
  );
}
