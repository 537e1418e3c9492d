import { useEffect, type RefObject } from "react";
import type { ChatMessage } from "../messages";

// Keep the conversation's end in sight while the chat is shown.
export function useEndInSight(workspace: RefObject<HTMLDivElement | null>, view: string, messages: ChatMessage[]) {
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
}
