import { Check, ChevronRight, Copy, ShieldCheck, Trash2 } from "lucide-react";
import { formatHourMinute, parseTime } from "./format";
import type { ReactNode } from "react";
import type { PairingState, PairingTransportStatus, QuorvaneConnectionStatus } from "./records";

const SCOPE_LABELS: Record<string, string> = {
  "desktop:bootstrap": "Conexão segura",
  "desktop:context:read": "Histórico unificado",
  "desktop:chat:write": "Chat do Zelvo Bot",
  "desktop:media:write": "Arquivos e áudio explícitos",
  "desktop:history:read": "Histórico remoto do Zelvo Bot",
  "desktop:continuity:read": "Continuidade entre canais",
  "desktop:activity:read": "Inbox de tarefas e perguntas",
  "desktop:agent:full": "Agente Zelvo Bot completo",
  "desktop:web:search": "Busca web",
  "desktop:mcp:execute": "Ferramentas MCP",
  "desktop:crm:read": "Consulta ao CRM",
  "desktop:crm:write": "Registro no CRM",
  "desktop:calendar:read": "Consulta ao calendário",
  "desktop:calendar:write": "Agenda e lembretes",
  "desktop:channels:send": "Canais conectados",
  "desktop:automations:manage": "Automações e tarefas",
  "desktop:effects:execute": "Ações externas com confirmação",
};

export function grantedScopeLabels(status: PairingTransportStatus | undefined): string[] {
  return (status?.scopes ?? []).flatMap((scope) =>
    Object.hasOwn(SCOPE_LABELS, scope) ? [SCOPE_LABELS[scope]] : [],
  );
}

const PRIVACY_NOTES = [
  "Ao entrar, este computador recebe uma conexão exclusiva. Sua senha e os dados do navegador não são copiados para o aplicativo.",
  "O Zelvo Bot respeita as permissões da sua conta e de cada serviço que você decidir conectar.",
  "Uma ação externa relevante, irreversível ou ambígua exige confirmação contextual antes de ser executada. Consultas e leituras não recebem confirmação redundante.",
  "Arquivos e áudios só são enviados quando você confirma. O aplicativo não lê seu disco nem grava em segundo plano.",
  "O microfone só é usado quando você clica em Gravar áudio; parar, descartar ou fechar encerra imediatamente o acesso.",
  "Rascunhos e prévias desta conversa ficam disponíveis somente enquanto a janela estiver aberta.",
];

export const PAIRING_STEP_TEXTS = {
  begin: "Código gerado. Copie-o antes de abrir a página de aprovação.",
  open: "Página de aprovação aberta. Cole o código e autorize este computador.",
  redeem: "Vínculo concluído.",
};

export function VaultDialog({ onCancel, onContinue }: { onCancel: () => void; onContinue: () => void }) {
  return (
    <div className="vexa-vault-dialog-backdrop">
      <div
        className="vexa-vault-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="vexa-vault-dialog-title"
      >
        <span className="vexa-vault-dialog__icon" aria-hidden="true">
          <ShieldCheck size={20} />
        </span>
        <div>
          <small>Proteger este computador</small>
          <h2 id="vexa-vault-dialog-title">Uma confirmação do sistema</h2>
        </div>
        <p>
          Na próxima etapa, o sistema pode pedir a senha do seu chaveiro para guardar a conexão segura
          do Zelvo Bot neste computador. Se pedir, escolha <strong>Desbloquear</strong>; sua senha não é
          enviada ao aplicativo.
        </p>
        <div className="vexa-vault-dialog__actions">
          <button type="button" onClick={onCancel}>
            Agora não
          </button>
          <button type="button" className="vexa-vault-dialog__primary" onClick={onContinue} autoFocus>
            <ShieldCheck size={15} aria-hidden="true" /> Continuar e conectar
          </button>
        </div>
      </div>
    </div>
  );
}

const SUMMARY_TEXTS = {
  notConnected: [
    "Conecte sua conta Zelvo Bot para começar",
    "Use o mesmo login da plataforma web. Seu rascunho continua salvo enquanto isso.",
    "Conectar conta Zelvo Bot",
  ],
  authorizing: [
    "Conectando sua conta",
    "Use o mesmo login da plataforma web. Seu rascunho continua salvo enquanto isso.",
    "Conectar conta Zelvo Bot",
  ],
  failed: [
    "Conecte sua conta Zelvo Bot para começar",
    "A conexão precisa ser refeita para continuar. Seu rascunho continua salvo.",
    "Conectar novamente",
  ],
} as const;

export function ConnectionSummary({
  connection,
  busy,
  onConnect,
}: {
  connection: "notConnected" | "authorizing" | "failed";
  busy: boolean;
  onConnect: () => void;
}) {
  const [heading, line, action] = SUMMARY_TEXTS[connection] ?? SUMMARY_TEXTS.notConnected;
  return (
    <section
      className="vexa-connection-summary vexa-connection-summary--login"
      aria-label="Conectar conta Zelvo Bot"
    >
      <span className="vexa-connection-summary__icon" aria-hidden="true">
        <ShieldCheck size={16} />
      </span>
      <div className="vexa-connection-summary__text">
        <strong>{heading}</strong>
        <span>{line}</span>
      </div>
      <button type="button" disabled={connection === "authorizing" || busy} onClick={onConnect}>
        {action}
        <ChevronRight size={15} aria-hidden="true" />
      </button>
    </section>
  );
}

// A collapsible settings block, drawn closed.
export function SettingsSection({
  modifier,
  title,
  subtitle,
  children,
}: {
  modifier?: string;
  title: string;
  subtitle: string;
  children: ReactNode;
}) {
  return (
    <details className={`vexa-settings-section${modifier ? ` vexa-settings-section--${modifier}` : ""}`}>
      <summary>
        <span>
          <strong>{title}</strong>
          <small>{subtitle}</small>
        </span>
        <ChevronRight size={15} aria-hidden="true" />
      </summary>
      {children}
    </details>
  );
}

export function PrivacySection({ persistentPairing }: { persistentPairing: boolean }) {
  return (
    <SettingsSection modifier="privacy" title="Privacidade" subtitle="Veja como este aplicativo protege sua conta">
      <ul className="vexa-safety">
        {PRIVACY_NOTES.map((note) => (
          <li key={note}>{note}</li>
        ))}
        {persistentPairing && (
          <li>
            A conexão do Zelvo Bot usa uma credencial própria deste computador; sua senha e a sessão do navegador
            não são copiadas para o aplicativo.
          </li>
        )}
      </ul>
    </SettingsSection>
  );
}

function PairingHeading({ small, headline }: { small: string; headline: string }) {
  return (
    <div className="vexa-pairing__heading">
      <span className="vexa-pairing__icon" aria-hidden="true">
        <ShieldCheck size={17} />
      </span>
      <div>
        <small>{small}</small>
        <strong>{headline}</strong>
      </div>
    </div>
  );
}

const CONNECTED_COPY = "Sua conta está conectada neste computador. Você já pode conversar com o Zelvo Bot.";

export function AccountSection({
  status,
  finishing,
  busy,
  vaultReady,
  notice,
  onSignIn,
  onDisconnect,
}: {
  status: QuorvaneConnectionStatus;
  finishing: boolean;
  busy: boolean;
  vaultReady: boolean;
  notice: string;
  onSignIn: () => void;
  onDisconnect: () => void;
}) {
  const { connection } = status;
  const signIn = (
    <button type="button" className="vexa-pairing__primary" disabled={busy || !vaultReady} onClick={onSignIn}>
      <ShieldCheck size={15} aria-hidden="true" />{" "}
      {busy ? "Abrindo…" : connection === "failed" ? "Entrar novamente" : "Entrar com Zelvo Bot"}
    </button>
  );
  let headline: string;
  let body: ReactNode;
  if (connection === "connected") {
    headline = finishing ? "Finalizando conexão" : "Conectado";
    body = (
      <>
        <p className="vexa-pairing__copy vexa-pairing__copy--success">{CONNECTED_COPY}</p>
        {finishing ? (
          <p className="vexa-pairing__notice" role="status">
            Finalizando a conexão…
          </p>
        ) : (
          <button type="button" className="vexa-pairing__secondary" disabled={busy} onClick={onDisconnect}>
            <Trash2 size={15} aria-hidden="true" /> Desconectar
          </button>
        )}
      </>
    );
  } else if (connection === "authorizing") {
    headline = "Aguardando confirmação no navegador";
    body = (
      <p className="vexa-pairing__copy">
        Conclua o login e confirme este computador no navegador. O Zelvo Bot termina a conexão automaticamente.
      </p>
    );
  } else if (connection === "failed") {
    headline = "Conexão não concluída";
    body = (
      <>
        <p className="vexa-pairing__copy">
          A conexão deste computador expirou ou não respondeu. Entre novamente para continuar.
        </p>
        {signIn}
      </>
    );
  } else {
    headline = "Ainda não conectado";
    body = (
      <>
        <p className="vexa-pairing__copy">Use sua conta Zelvo Bot. Sua senha não é armazenada no aplicativo.</p>
        {signIn}
      </>
    );
  }
  return (
    <section className={`vexa-pairing vexa-pairing--${connection}`} aria-label="Conta Zelvo Bot">
      <PairingHeading small="Conta Zelvo Bot" headline={headline} />
      {body}
      {notice !== "" && (
        <p className="vexa-pairing__notice" role="status">
          {notice}
        </p>
      )}
    </section>
  );
}

const STEP_LABELS = ["Gerar código", "Aprovar no navegador", "Concluir no Zelvo Bot"];
const STEP_PROGRESS: Partial<Record<PairingState, [number, number]>> = {
  awaitingApproval: [1, 2],
  redeeming: [2, 3],
  paired: [3, 0],
};

export function PairingStepper({ pairing }: { pairing: PairingState }) {
  const [completed, current] = STEP_PROGRESS[pairing] ?? [0, 1];
  return (
    <ol className="vexa-pairing__stepper" aria-label="Etapas do pareamento seguro">
      {STEP_LABELS.map((label, index) => {
        const step = index + 1;
        const isComplete = step <= completed;
        const isCurrent = !isComplete && step === current;
        return (
          <li
            key={label}
            className={`vexa-pairing__step${isComplete ? " is-complete" : ""}${isCurrent ? " is-current" : ""}`}
            aria-current={isCurrent ? "step" : undefined}
          >
            <span className="vexa-pairing__step-marker" aria-hidden="true">
              {isComplete ? <Check size={13} /> : step}
            </span>
            <span>
              <small>Etapa {step}</small>
              <strong>{label}</strong>
            </span>
          </li>
        );
      })}
    </ol>
  );
}

export function pairingHeadline(status: PairingTransportStatus): string {
  switch (status.pairing) {
    case "awaitingApproval":
      return status.browser === "opened" ? "Aguardando aprovação" : "Código pronto";
    case "starting":
      return "Preparando conexão";
    case "redeeming":
      return "Concluindo vínculo";
    case "paired":
      return "Zelvo Bot conectado";
    default:
      return "Conexão não concluída";
  }
}

export interface OldPairingProps {
  status: PairingTransportStatus;
  busy: boolean;
  vaultReady: boolean;
  feedback: string;
  forgetConfirm: boolean;
  chatAvailable: boolean;
  attachmentsAvailable: boolean;
  onStep: (command: "begin_canary_pairing" | "open_canary_approval" | "redeem_canary_pairing") => void;
  onCopyCode: () => void;
  onRefresh: () => void;
  onForgetConfirm: (open: boolean) => void;
  onForget: () => void;
}

function OldPairingBody(props: OldPairingProps) {
  const { status, busy } = props;
  const opened = status.browser === "opened";
  switch (status.pairing) {
    case "awaitingApproval": {
      const expires = parseTime(status.expiresAt);
      return (
        <>
          <p>
            <strong>Etapa 2 de 3.</strong> Confira ou copie o código. Depois abra a página de aprovação, cole o
            mesmo código e autorize este dispositivo.
          </p>
          {status.confirmationCode !== null && (
            <div className="vexa-pairing__code-row">
              <output className="vexa-pairing__code" aria-label="Código de confirmação do canário">
                {status.confirmationCode}
              </output>
              <button type="button" title="Copiar código de confirmação" disabled={busy} onClick={props.onCopyCode}>
                <Copy size={14} aria-hidden="true" /> Copiar código
              </button>
            </div>
          )}
          {status.expiresAt !== null && Number.isFinite(expires) && (
            <p className="vexa-pairing__expiry">Expira às {formatHourMinute(expires)}.</p>
          )}
          <div className="vexa-pairing__actions">
            <button type="button" disabled={busy} onClick={() => props.onStep("open_canary_approval")}>
              {opened ? "2. Reabrir página de aprovação" : "2. Abrir página de aprovação"}
            </button>
            <button
              type="button"
              className="vexa-pairing__primary"
              disabled={busy || !opened}
              onClick={() => props.onStep("redeem_canary_pairing")}
            >
              <ShieldCheck size={15} aria-hidden="true" /> {busy ? "Verificando…" : "3. Concluir conexão"}
            </button>
          </div>
          {opened && (
            <p className="vexa-pairing__notice">
              Após autorizar no navegador, volte a esta janela para a etapa 3. Concluir apenas verifica o vínculo;
              não envia mensagens.
            </p>
          )}
        </>
      );
    }
    case "paired": {
      const labels = grantedScopeLabels(status);
      let note = "Para alterar as permissões, use o painel de dispositivos no Zelvo Bot Web.";
      if (props.attachmentsAvailable) {
        note = "Esta conexão antiga permite arquivos e áudio. Para a experiência completa, conecte sua conta Zelvo Bot.";
      } else if (props.chatAvailable) {
        note =
          "Esta é uma conexão antiga somente para texto. Para uma experiência completa, conecte sua conta Zelvo Bot.";
      }
      return (
        <>
          <p className="vexa-pairing__copy vexa-pairing__copy--success">
            Esta conexão antiga está ativa neste computador.
          </p>
          <div className="vexa-pairing__capabilities" role="group" aria-label="Acesso disponível">
            <span>Acesso disponível</span>
            {labels.length > 0 ? (
              labels.map((label) => (
                <span className="vexa-pairing__capability" key={label}>
                  <Check size={12} aria-hidden="true" /> {label}
                </span>
              ))
            ) : (
              <span className="vexa-pairing__capability">Conexão pronta para uso</span>
            )}
          </div>
          <button type="button" className="vexa-pairing__secondary" disabled={busy} onClick={props.onRefresh}>
            <ShieldCheck size={14} aria-hidden="true" /> {busy ? "Atualizando…" : "Atualizar conexão"}
          </button>
          <p className="vexa-pairing__note">{note}</p>
          {props.forgetConfirm ? (
            <div className="vexa-pairing__forget-confirm" role="group" aria-label="Confirmar remoção local do vínculo">
              <p>
                <strong>Remover esta conexão antiga?</strong> Somente a conexão deste computador será removida. O servidor
                não será alterado.
              </p>
              <button type="button" disabled={busy} onClick={() => props.onForgetConfirm(false)}>
                Cancelar
              </button>
              <button type="button" className="vexa-pairing__forget" disabled={busy} onClick={props.onForget}>
                <Trash2 size={14} aria-hidden="true" /> {busy ? "Removendo…" : "Remover conexão"}
              </button>
            </div>
          ) : (
            <button
              type="button"
              className="vexa-pairing__forget"
              disabled={busy}
              onClick={() => props.onForgetConfirm(true)}
            >
              <Trash2 size={14} aria-hidden="true" /> Desconectar / Esquecer dispositivo
            </button>
          )}
        </>
      );
    }
    case "starting":
    case "redeeming":
      return <p>Aguarde a conexão terminar. Não feche o Zelvo Bot nem recarregue a página de aprovação.</p>;
    default:
      return (
        <>
          <p>
            <strong>Etapa 1 de 3.</strong> Gere um código para este computador. O navegador permanece fechado nesta
            etapa.
          </p>
          <button
            type="button"
            className="vexa-pairing__primary"
            disabled={busy || !props.vaultReady}
            onClick={() => props.onStep("begin_canary_pairing")}
          >
            <ShieldCheck size={15} aria-hidden="true" /> {busy ? "Gerando…" : "1. Gerar código seguro"}
          </button>
        </>
      );
  }
}

export function OldPairingSection(props: OldPairingProps) {
  const { status } = props;
  return (
    <SettingsSection modifier="advanced" title="Opções avançadas" subtitle="Use apenas se o suporte orientar você">
      <section className={`vexa-pairing vexa-pairing--${status.pairing}`} aria-label="Conexão antiga">
        <PairingHeading small="Conexão antiga · 3 etapas" headline={pairingHeadline(status)} />
        <PairingStepper pairing={status.pairing} />
        <OldPairingBody {...props} />
        {props.feedback !== "" && (
          <p className="vexa-pairing__feedback" role="status">
            {props.feedback}
          </p>
        )}
      </section>
    </SettingsSection>
  );
}
