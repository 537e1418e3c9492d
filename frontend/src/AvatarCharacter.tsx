import { useEffect, type CSSProperties } from "react";
import characterUrl from "./assets/vexa-character.png";
import { wakeMotionClock } from "./motionClock";

export type AvatarState = "ready" | "thinking" | "listening" | "attention" | "error";

export const AVATAR_STATES: readonly AvatarState[] = [
  "ready",
  "thinking",
  "listening",
  "attention",
  "error",
];

interface AvatarCharacterProps {
  size?: number;
  state?: AvatarState;
}

export function AvatarCharacter({ size = 52, state = "ready" }: AvatarCharacterProps) {
  const style = { "--vexa-size": `${size}px` } as CSSProperties;
  // A new look may bring a slow motion that the clock moves.
  useEffect(wakeMotionClock, [state]);
  return (
    <span className={`vexa-avatar vexa-avatar--${state}`} style={style} aria-hidden="true">
      <span className="vexa-avatar__halo" />
      <img className="vexa-avatar__character" src={characterUrl} alt="" draggable={false} />
      <span className="vexa-avatar__orbit vexa-avatar__orbit--one" />
      <span className="vexa-avatar__orbit vexa-avatar__orbit--two" />
    </span>
  );
}
