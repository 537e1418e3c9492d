import { ShieldCheck } from "lucide-react";
import { formatByteSize } from "./format";

export type UpdateState = "idle" | "checking" | "current" | "available" | "failed" | "downloading";

export interface UpdateDetails {
  version: string;
  notes: string | undefined;
}

export interface UpdateProgress {
  downloadedBytes: number;
  totalBytes: number | undefined;
}

// Rounded in whole numbers, halves up: the float quotient misses halves such as 29 of 200
// (14.499999999999998).
function nearestPercent(part: number, whole: number): number {
  const scaled = part * 100;
  const quotient = Math.floor(scaled / whole);
  return 2 * (scaled - quotient * whole) >= whole ? quotient + 1 : quotient;
}

export function formatDownloadProgress(progress: UpdateProgress | undefined): string {
  if (progress === undefined) return "Preparando download seguro…";
  const { downloadedBytes, totalBytes } = progress;
  if (totalBytes !== undefined && totalBytes !== 0) {
    const percent = Math.min(100, nearestPercent(downloadedBytes, totalBytes));
    return `${percent}% · ${formatByteSize(downloadedBytes)} de ${formatByteSize(totalBytes)}`;
  }
  return `${formatByteSize(downloadedBytes)} baixados`;
}

export function UpdatePanel({
  state,
  update,
  progress,
  feedback,
  onCheck,
  onInstall,
}: {
  state: UpdateState;
  update: UpdateDetails | undefined;
  progress: UpdateProgress | undefined;
  feedback: string;
  onCheck: () => void;
  onInstall: () => void;
}) {
  const busy = state === "checking" || state === "downloading";
  const ready = state === "available" && update !== undefined;
  return (
    <section className="vexa-update" aria-label="Atualizações do Zelvo Bot">
      <div className="vexa-update__heading">
        <span className="vexa-update__icon" aria-hidden="true">
          <ShieldCheck size={17} />
        </span>
        <div>
          <strong>Atualizações do Zelvo Bot Desktop</strong>
          <span>
            {ready ? `Versão ${update.version} pronta para instalar` : "Verificadas e instaladas com assinatura digital"}
          </span>
        </div>
      </div>
      {ready && update.notes !== undefined && <p className="vexa-update__notes">{update.notes}</p>}
      {state === "downloading" && (
        <p className="vexa-update__progress" role="status">
          {formatDownloadProgress(progress)}
        </p>
      )}
      {feedback !== "" && (
        <p className="vexa-update__feedback" role="status">
          {feedback}
        </p>
      )}
      <div className="vexa-update__actions">
        {ready ? (
          <button type="button" disabled={busy} onClick={onInstall}>
            Atualizar e reiniciar
          </button>
        ) : (
          <button type="button" disabled={busy} onClick={onCheck}>
            {state === "checking" ? "Verificando…" : "Verificar atualizações"}
          </button>
        )}
      </div>
      <small>O Zelvo Bot só instala uma versão cuja assinatura corresponda à chave incorporada neste aplicativo.</small>
    </section>
  );
}

export function UpdateBanner({ version, onOpen }: { version: string; onOpen: () => void }) {
  return (
    <section className="vexa-update-banner" role="status" aria-label="Atualização do Zelvo Bot disponível">
      <div>
        <strong>Zelvo Bot Desktop {version} está pronto</strong>
        <span>A atualização é assinada e mantém sua conversa atual.</span>
      </div>
      <button type="button" onClick={onOpen}>
        Ver atualização
      </button>
    </section>
  );
}
