import { useEffect, useRef, useState } from "react";
import { ignore, invoke } from "../bridge";
import { isInsideShell, shell } from "../shell";
import type { UpdateDetails, UpdateProgress, UpdateState } from "../UpdatePanel";

interface UpdateHandle {
  rid: number;
  version: string;
  body?: string | null;
}

type DownloadEvent =
  | { event: "Started"; data?: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: string; data?: unknown };

const UPDATE_CHECK_DELAY_MS = 3000;

// Signed updates: one automatic check a few seconds after the view appears, checks on request,
// the download with its progress and the restart. The updater's handle is released when replaced
// and at the teardown.
export function useUpdates(insideShell: boolean) {
  const [state, setStateValue] = useState<UpdateState>("idle");
  const [details, setDetails] = useState<UpdateDetails>();
  const [progress, setProgress] = useState<UpdateProgress>();
  const [feedback, setFeedback] = useState("");
  const handle = useRef<UpdateHandle | undefined>(undefined);
  const checkScheduled = useRef(false);
  // Mirrors of state read by timers and by guards that must hold before the next render.
  const stateNow = useRef<UpdateState>("idle");
  const mounted = useRef(true);

  const setState = (next: UpdateState) => {
    stateNow.current = next;
    setStateValue(next);
  };

  function releaseHandle() {
    const held = handle.current;
    handle.current = undefined;
    if (held === undefined || !isInsideShell()) return Promise.resolve();
    return invoke("plugin:resources|close", { rid: held.rid }).then(ignore, ignore);
  }

  const check = async () => {
    const current = stateNow.current;
    if (!insideShell || current === "checking" || current === "downloading") return;
    stateNow.current = "checking";
    await releaseHandle();
    setState("checking");
    setDetails(undefined);
    setProgress(undefined);
    setFeedback("");
    try {
      const update = await invoke<UpdateHandle | null>("plugin:updater|check", { timeout: 15000 });
      if (update === null || update === undefined) {
        setState("current");
        setFeedback("O Zelvo Bot já está atualizado.");
        return;
      }
      handle.current = update;
      // A handle that arrives after the view went away is released at once.
      if (!mounted.current) void releaseHandle();
      const notes = typeof update.body === "string" ? update.body.trim() : "";
      setDetails({ version: update.version, notes: notes === "" ? undefined : notes });
      setState("available");
      setFeedback("Uma atualização assinada está pronta. Você decide quando instalar.");
    } catch {
      setState("failed");
      setFeedback(
        "Não foi possível verificar atualizações agora. A conversa e a conexão atual continuam funcionando normalmente.",
      );
    }
  };

  const install = async () => {
    const held = handle.current;
    if (held === undefined || stateNow.current !== "available") return;
    setState("downloading");
    setFeedback("Baixando e verificando a atualização assinada…");
    let downloadedBytes = 0;
    let totalBytes: number | undefined;
    const onEvent = (message: DownloadEvent) => {
      if (message.event === "Started") {
        const length = (message.data as { contentLength?: number | null } | undefined)?.contentLength;
        totalBytes = typeof length === "number" ? length : undefined;
      } else if (message.event === "Progress") {
        downloadedBytes += (message.data as { chunkLength: number }).chunkLength;
      } else {
        return;
      }
      setProgress({ downloadedBytes, totalBytes });
    };
    try {
      const channel = new (shell().Channel)<DownloadEvent>(onEvent);
      await invoke("plugin:updater|download_and_install", { onEvent: channel, rid: held.rid, timeout: 120000 });
      await invoke("plugin:process|restart");
      setFeedback("Atualização instalada. Reiniciando o Zelvo Bot…");
    } catch {
      setState("available");
      setFeedback(
        "Não foi possível instalar esta atualização. Nenhuma versão foi substituída; tente novamente mais tarde.",
      );
    }
  };

  const latest = useRef({ check });
  latest.current.check = check;

  // Teardown.
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      releaseHandle();
    };
    // releaseHandle reads only references
  }, []);

  // One automatic check a few seconds after the view appears.
  useEffect(() => {
    if (!insideShell || checkScheduled.current) return;
    checkScheduled.current = true;
    let fired = false;
    const timer = setTimeout(() => {
      fired = true;
      void latest.current.check();
    }, UPDATE_CHECK_DELAY_MS);
    return () => {
      clearTimeout(timer);
      // A remount of the same view (development's strict mode) schedules it again.
      if (!fired) checkScheduled.current = false;
    };
  }, [insideShell]);

  return { state, details, progress, feedback, check, install };
}
