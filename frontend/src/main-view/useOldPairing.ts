import { useState } from "react";
import { PAIRING_STEP_TEXTS } from "../AccountScreens";
import { invoke } from "../bridge";
import type { PairingTransportStatus } from "../records";

type PairingCommand = "begin_canary_pairing" | "open_canary_approval" | "redeem_canary_pairing";

export type OldPairing = ReturnType<typeof useOldPairing>;

// The older three-step pairing: its status (read at start-up by useStartupReads), the steps, the
// confirmation code, the capability refresh and forgetting it.
export function useOldPairing(insideShell: boolean) {
  const [status, setStatus] = useState<PairingTransportStatus>();
  const [busy, setBusy] = useState(false);
  const [feedback, setFeedback] = useState("");
  const [forgetConfirm, setForgetConfirm] = useState(false);

  // One v1 command under the family's busy flag; the result replaces the v1 status.
  const runCommand = async (command: string, successText: string, failureText: string, onSuccess?: () => void) => {
    if (!insideShell) return;
    setBusy(true);
    setFeedback("");
    try {
      setStatus(await invoke<PairingTransportStatus>(command));
      onSuccess?.();
      setFeedback(successText);
    } catch {
      setFeedback(failureText);
    } finally {
      setBusy(false);
    }
  };

  const runStep = (command: PairingCommand) =>
    runCommand(
      command,
      PAIRING_STEP_TEXTS[
        command === "begin_canary_pairing" ? "begin" : command === "open_canary_approval" ? "open" : "redeem"
      ],
      command === "redeem_canary_pairing"
        ? "A aprovação ainda não foi reconhecida, o pedido expirou ou não pôde ser concluído."
        : "Não foi possível executar esta etapa da conexão. Nenhum chat foi ativado.",
    );

  const refresh = () => {
    if (status?.pairing !== "paired") return;
    void runCommand(
      "refresh_connection_capabilities",
      "Conexão atualizada.",
      "Não foi possível atualizar agora. Nenhuma mensagem, arquivo ou ação externa foi enviada.",
    );
  };

  // What the pairing fed elsewhere (the recent work) is dropped by onForgotten.
  const forget = (onForgotten: () => void) =>
    runCommand(
      "forget_local_pairing",
      "A conexão antiga foi removida deste computador. Nenhuma chamada foi feita ao servidor.",
      "Não foi possível remover a conexão antiga. Nenhuma mudança foi feita no servidor.",
      () => {
        onForgotten();
        setForgetConfirm(false);
      },
    );

  const copyConfirmationCode = () => {
    const code = status?.confirmationCode;
    if (code === null || code === undefined) return;
    const failed = () =>
      setFeedback("Não foi possível copiar automaticamente. Selecione o código e copie manualmente.");
    const clipboard = navigator.clipboard;
    if (typeof clipboard?.writeText !== "function") {
      failed();
      return;
    }
    clipboard
      .writeText(code)
      .then(() => setFeedback("Código copiado. Agora abra a página de aprovação e cole-o somente nela."), failed);
  };

  return {
    status,
    setStatus,
    busy,
    feedback,
    forgetConfirm,
    setForgetConfirm,
    runStep,
    refresh,
    forget,
    copyConfirmationCode,
  };
}
