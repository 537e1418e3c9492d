import { configure } from "@testing-library/react";

// jsdom has no PointerEvent; pointer handlers need its mouse fields and pointer id.
if (typeof window !== "undefined" && typeof window.PointerEvent === "undefined") {
  class PointerEvent extends MouseEvent {
    readonly pointerId: number;
    constructor(type: string, init: PointerEventInit = {}) {
      super(type, init);
      this.pointerId = init.pointerId ?? 0;
    }
  }
  window.PointerEvent = PointerEvent as typeof window.PointerEvent;
}

// Reading picked files takes a few turns of the event loop; allow for a loaded machine.
configure({ asyncUtilTimeout: 5000 });
