import { useEffect } from "react";
import { invoke } from "../bridge";
import { CONNECTION_FALLBACK, VAULT_FALLBACK } from "../records";
import type { Connection } from "./useConnection";
import type { OldPairing } from "./useOldPairing";

// The vault, connection and older pairing statuses, each read once at mount in this order. The
// view calls this after the avatar's state goes out, so the first commands keep their order.
export function useStartupReads(insideShell: boolean, connection: Connection, pairing: OldPairing) {
  // A rejected read gets its fallback; the older pairing has none.
  useStatusRead(insideShell, "secure_vault_status", connection.setVaultStatus, () =>
    connection.setVaultStatus(VAULT_FALLBACK),
  );
  useStatusRead(insideShell, "quorvane_connection_status", connection.setStatus, () =>
    connection.setStatus(CONNECTION_FALLBACK),
  );
  useStatusRead(insideShell, "pairing_transport_status", pairing.setStatus, () => pairing.setStatus(undefined));
}

// A status read at mount; a result after the teardown is dropped.
function useStatusRead<T>(insideShell: boolean, command: string, onResult: (value: T) => void, onFailure: () => void) {
  useEffect(() => {
    if (!insideShell) return;
    let alive = true;
    invoke<T>(command).then(
      (value) => alive && onResult(value),
      () => alive && onFailure(),
    );
    return () => {
      alive = false;
    };
    // a read at mount only
  }, [insideShell, command]);
}
