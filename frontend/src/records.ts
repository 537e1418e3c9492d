// The records the native side answers with, their fallbacks, and the feature flags they switch.

export interface SecureVaultStatus {
  status: string;
  pairing: string;
}

export type ConnectionState = "notConnected" | "authorizing" | "connected" | "failed";

export interface QuorvaneConnectionStatus {
  connection: ConnectionState;
  browser: string;
  scopes: string[];
}

export type PairingState =
  | "notConnected"
  | "starting"
  | "awaitingApproval"
  | "redeeming"
  | "paired"
  | "failed";

export interface PairingTransportStatus {
  transport: string;
  pairing: PairingState;
  confirmationCode: string | null;
  expiresAt: string | null;
  browser: string;
  scopes: string[];
}

export interface ChatCompletion {
  content: string;
}

export interface RemoteHistoryMessage {
  id: number;
  role: string;
  content: string;
  createdAt: string;
}

// A recent-work entry: the current connection's entries carry a handoff id, the older one's none.
export interface RecentWorkEntry {
  handoffId?: number;
  title: string;
  originChannel: string;
  approvalState: string;
  updatedAt: string;
  expiresAt?: string;
}

export interface ContextTimelineResponse {
  protocol: string;
  continuity: { mode: string; entries: RecentWorkEntry[] };
}

export interface ProactiveAction {
  actionId: string;
  kind: string;
  label: string;
  riskLevel: string;
  requiresConfirmation: boolean;
  expiresAt: string;
}

export interface ProactiveEvent {
  contractVersion?: number;
  eventId: string;
  type: string;
  title: string;
  body: string;
  priority: string;
  createdAt: string;
  dueAt?: string | null;
  expiresAt?: string | null;
  source?: string;
  notificationPrivacy?: string;
  status?: string;
  availableActions: ProactiveAction[];
}

export const VAULT_FALLBACK: SecureVaultStatus = { status: "unavailable", pairing: "notConnected" };
export const CONNECTION_FALLBACK: QuorvaneConnectionStatus = {
  connection: "notConnected",
  browser: "notOpened",
  scopes: [],
};
export const CONNECTION_FAILED: QuorvaneConnectionStatus = {
  connection: "failed",
  browser: "notOpened",
  scopes: [],
};

export interface FeatureFlags {
  v2ChatAvailable: boolean;
  v1ChatAvailable: boolean;
  chatAvailable: boolean;
  attachmentsAvailable: boolean;
  recentWorkAvailable: boolean;
  noticesAvailable: boolean;
  historyAvailable: boolean;
  isConnected: boolean;
  connectionFinishing: boolean;
}

// Connected without the chat's scope: a restored connection that renewing access finishes.
export function isConnectionFinishing(connection: QuorvaneConnectionStatus | undefined): boolean {
  return connection?.connection === "connected" && !connection.scopes.includes("desktop:agent:full");
}

// A missing status reads as not connected.
export function deriveFlags(
  insideShell: boolean,
  connection: QuorvaneConnectionStatus | undefined,
  pairing: PairingTransportStatus | undefined,
): FeatureFlags {
  const isConnected = connection?.connection === "connected";
  const v2Scopes = isConnected ? connection.scopes : [];
  const paired = pairing?.pairing === "paired";
  const v1Scopes = paired ? pairing.scopes : [];
  const v2 = (scope: string) => insideShell && v2Scopes.includes(scope);
  const v1 = (scope: string) => insideShell && v1Scopes.includes(scope);
  const v2ChatAvailable = v2("desktop:agent:full");
  const v1ChatAvailable = v1("desktop:chat:write");
  return {
    v2ChatAvailable,
    v1ChatAvailable,
    chatAvailable: v2ChatAvailable || v1ChatAvailable,
    attachmentsAvailable:
      (v2ChatAvailable && v2("desktop:media:write")) ||
      (v1ChatAvailable && v1("desktop:media:write")),
    recentWorkAvailable: v2("desktop:continuity:read") || v1("desktop:context:read"),
    noticesAvailable: v2("desktop:activity:read"),
    historyAvailable: v2("desktop:history:read"),
    isConnected,
    connectionFinishing: isConnectionFinishing(connection),
  };
}
