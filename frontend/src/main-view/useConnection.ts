import { useEffect, useRef, useState } from "react";
import { ignore, invoke } from "../bridge";
import {
  CONNECTION_FAILED,
  isConnectionFinishing,
  type QuorvaneConnectionStatus,
  type SecureVaultStatus,
} from "../records";

const APPROVAL_POLL_MS = 8000;

const REFRESH_FAILED_NOTICE =
  "A conexão deste computador precisa ser refeita. Clique em Entrar novamente; sua conversa e seu rascunho foram preservados.";

export type Connection = ReturnType<typeof useConnection>;

// The account's connection: the vault and connection statuses (read at start-up by
// useStartupReads), the keychain dialog, sign-in and sign-out, the renewal of a restored
// connection and the browser approval poll.
export function useConnection(insideShell: boolean) {
  const [vaultStatus, setVaultStatus] = useState<SecureVaultStatus>();
  const [status, setStatus] = useState<QuorvaneConnectionStatus>();
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState("");
  const [vaultDialogOpen, setVaultDialogOpen] = useState(false);
  const approvalInFlight = useRef(false);

  const finishing = isConnectionFinishing(status);
  const connection = status?.connection;
  const vaultReady = vaultStatus?.status === "ready";

  // A restored connection is finished by renewing access once each time the flag turns true.
  useEffect(() => {
    if (!insideShell || !finishing) return;
    let alive = true;
    invoke<QuorvaneConnectionStatus>("refresh_quorvane_connection").then(
      (renewed) => alive && setStatus(renewed),
      () => {
        if (!alive) return;
        setStatus(CONNECTION_FAILED);
        setNotice(REFRESH_FAILED_NOTICE);
      },
    );
    return () => {
      alive = false;
    };
  }, [insideShell, finishing]);

  // While the browser sign-in is under way, ask for the approval at once and then on a timer.
  // A refused poll says nothing by itself: the browser's link may have finished the sign-in, or
  // failed it, meanwhile. So the same call then reads the status again, silently.
  useEffect(() => {
    if (!insideShell || connection !== "authorizing") return;
    let alive = true;
    const tick = () => {
      if (approvalInFlight.current) return;
      approvalInFlight.current = true;
      invoke<QuorvaneConnectionStatus>("complete_quorvane_browser_approval")
        .catch(() => invoke<QuorvaneConnectionStatus>("quorvane_connection_status"))
        .then((approved) => alive && setStatus(approved), ignore)
        .finally(() => {
          approvalInFlight.current = false;
        });
    };
    tick();
    const timer = setInterval(tick, APPROVAL_POLL_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [insideShell, connection]);

  const openVaultDialog = () => {
    if (insideShell && !busy && vaultReady) setVaultDialogOpen(true);
  };

  const runAction = async (command: string, successNotice: string, failureNotice: string) => {
    if (!insideShell) return;
    setBusy(true);
    setNotice("");
    try {
      setStatus(await invoke<QuorvaneConnectionStatus>(command));
      setNotice(successNotice);
    } catch {
      setNotice(failureNotice);
    } finally {
      setBusy(false);
    }
  };

  const beginLogin = () =>
    runAction(
      "begin_quorvane_login",
      "O navegador foi aberto. Entre na sua conta Zelvo Bot e confirme este computador; o aplicativo concluirá a conexão automaticamente em alguns segundos.",
      "Não foi possível iniciar a conexão segura. Nenhuma credencial foi alterada. Tente novamente em alguns instantes.",
    );

  const disconnect = () =>
    runAction(
      "forget_quorvane_connection",
      "A conexão deste computador foi removida. Você também pode revogar o dispositivo no painel Web.",
      "Não foi possível remover a conexão deste computador agora. Nenhuma alteração foi feita no servidor.",
    );

  // The status read again after a send found the access expired.
  const reread = () => {
    invoke<QuorvaneConnectionStatus>("quorvane_connection_status").then(setStatus, ignore);
  };

  return {
    status,
    vaultReady,
    busy,
    notice,
    vaultDialogOpen,
    setVaultDialogOpen,
    setVaultStatus,
    setStatus,
    openVaultDialog,
    beginLogin,
    disconnect,
    reread,
  };
}
