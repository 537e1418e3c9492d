import { useEffect, useRef, useState, type PointerEvent } from "react";
import { AVATAR_STATES, AvatarCharacter, type AvatarState } from "./AvatarCharacter";
import { invoke } from "./bridge";
import { currentWindowLabel, isInsideShell, shell } from "./shell";

const DRAG_THRESHOLD_PX = 6;
const NOTICE_REACTION_MS = 4000;

function isAvatarState(value: unknown): value is AvatarState {
  return typeof value === "string" && (AVATAR_STATES as readonly string[]).includes(value);
}

// Listens while mounted; a subscription that completes after the teardown is undone at once.
function useShellEvent(event: string, handler: (payload: unknown) => void) {
  useEffect(() => {
    if (!isInsideShell()) return;
    let alive = true;
    let unlisten: (() => void) | undefined;
    const stop = (fn: () => void) => {
      try {
        fn();
      } catch {
        // the avatar keeps its look
      }
    };
    shell()
      .listen(event, handler)
      .then(
        (fn) => (alive ? (unlisten = fn) : stop(fn)),
        () => undefined,
      );
    return () => {
      alive = false;
      if (unlisten) stop(unlisten);
    };
    // The handlers only touch state setters and references, so the first one serves for good.
  }, [event]);
}

// The floating avatar window: click opens the chat, press-and-drag moves the window.
export function AvatarView() {
  const [openFailed, setOpenFailed] = useState(false);
  const [dragging, setDragging] = useState(false);
  const [noticing, setNoticing] = useState(false);
  const [visualState, setVisualState] = useState<AvatarState>("ready");
  const pressOrigin = useRef<{ x: number; y: number } | null>(null);
  const dragStarted = useRef(false);
  const noticeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    document.body.classList.add("vexa-avatar-window");
    return () => document.body.classList.remove("vexa-avatar-window");
  }, []);

  useShellEvent("vexa-avatar-notice", () => {
    setNoticing(true);
    clearTimeout(noticeTimer.current);
    noticeTimer.current = setTimeout(() => setNoticing(false), NOTICE_REACTION_MS);
  });
  useShellEvent("vexa-avatar-visual-state", (payload) => {
    if (isAvatarState(payload)) setVisualState(payload);
  });
  useEffect(() => () => clearTimeout(noticeTimer.current), []);

  const onPointerDown = (event: PointerEvent<HTMLButtonElement>) => {
    if (!isInsideShell() || event.button !== 0) return;
    dragStarted.current = false;
    pressOrigin.current = { x: event.clientX, y: event.clientY };
    event.currentTarget.setPointerCapture?.(event.pointerId);
  };

  const onPointerMove = (event: PointerEvent<HTMLButtonElement>) => {
    const origin = pressOrigin.current;
    if (origin === null || dragStarted.current) return;
    if (Math.hypot(event.clientX - origin.x, event.clientY - origin.y) < DRAG_THRESHOLD_PX) return;
    dragStarted.current = true;
    pressOrigin.current = null;
    setDragging(true);
    const button = event.currentTarget;
    if (button.hasPointerCapture?.(event.pointerId)) button.releasePointerCapture(event.pointerId);
    invoke("plugin:window|start_dragging", { label: currentWindowLabel() })
      .catch(() => undefined)
      .finally(() => setDragging(false));
  };

  const onPointerEnd = () => {
    pressOrigin.current = null;
    setDragging(false);
  };

  const onClick = () => {
    if (dragStarted.current) {
      dragStarted.current = false;
      return;
    }
    if (!isInsideShell()) return;
    invoke("open_main_from_avatar").catch(() => setOpenFailed(true));
  };

  const className = `vexa-avatar-float${dragging ? " is-dragging" : ""}${noticing ? " is-noticing" : ""}`;
  return (
    <main className={className} aria-label="Acesso flutuante local do Zelvo Bot">
      <span className="vexa-avatar-float__drag" aria-hidden="true" />
      <button
        type="button"
        className="vexa-avatar-float__button"
        aria-label="Abrir Zelvo Bot"
        aria-describedby="vexa-avatar-float-help"
        title="Clique para abrir · arraste para reposicionar"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerEnd}
        onPointerCancel={onPointerEnd}
        onClick={onClick}
      >
        <AvatarCharacter size={64} state={visualState} />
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
      {openFailed && (
        <span className="vexa-visually-hidden" role="status">
          Não foi possível abrir a janela principal.
        </span>
      )}
    </main>
  );
}
