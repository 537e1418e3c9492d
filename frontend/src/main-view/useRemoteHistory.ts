import { useEffect, type Dispatch, type SetStateAction } from "react";
import { ignore, invoke } from "../bridge";
import { mergeRemoteHistory, type ChatMessage } from "../messages";
import type { QuorvaneConnectionStatus, RemoteHistoryMessage } from "../records";

// The remote history replaces the conversation for each status received with its scope.
export function useRemoteHistory(
  historyReadable: boolean,
  status: QuorvaneConnectionStatus | undefined,
  setMessages: Dispatch<SetStateAction<ChatMessage[]>>,
) {
  const connection = status?.connection;
  const scopes = status?.scopes;
  useEffect(() => {
    if (!historyReadable) return;
    let alive = true;
    invoke<RemoteHistoryMessage[]>("read_quorvane_history").then((remote) => {
      if (alive && Array.isArray(remote) && remote.length > 0) {
        setMessages((current) => mergeRemoteHistory(current, remote));
      }
    }, ignore);
    return () => {
      alive = false;
    };
  }, [historyReadable, connection, scopes]);
}
