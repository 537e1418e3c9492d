import { ShieldCheck } from "lucide-react";
import { AvatarCharacter } from "./AvatarCharacter";

// The chat window's frame; the conversation, account screens and panels fill it in later.
export function MainView() {
  return (
    <main className="vexa-shell" aria-label="Zelvo Bot Desktop">
      <header
        className="vexa-titlebar"
        title="Arraste a barra superior para reposicionar o Zelvo Bot"
      >
        <div className="vexa-titlebar__identity">
          <AvatarCharacter size={36} state="ready" />
          <div className="vexa-titlebar__text">
            <strong>Zelvo Bot Desktop</strong>
            <span className="vexa-status vexa-status--ready">
              <span className="vexa-status__dot" aria-hidden="true" />
              Pronto
            </span>
          </div>
        </div>
        <div className="vexa-titlebar__actions">
          <span className="vexa-local-pill" title="Conecte sua conta Zelvo Bot para começar">
            <ShieldCheck size={12} aria-hidden="true" />
            Entrar
          </span>
        </div>
      </header>
      <section className="vexa-workspace" />
      <section className="vexa-composer-section" />
    </main>
  );
}
