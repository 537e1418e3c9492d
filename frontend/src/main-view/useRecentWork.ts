import { useState } from "react";
import { invoke } from "../bridge";
import type { ContextTimelineResponse, RecentWorkEntry } from "../records";

export type RecentWork = ReturnType<typeof useRecentWork>;

// The recent-work list and what the next message continues: a selected handoff or a new task.
// showChat brings the conversation back with the composer focused after a choice.
export function useRecentWork(insideShell: boolean, v2ChatAvailable: boolean, showChat: () => void) {
  const [entries, setEntries] = useState<RecentWorkEntry[]>([]);
  const [loading, setLoading] = useState(false);
  const [feedback, setFeedback] = useState("");
  const [selectedHandoffId, setSelectedHandoffId] = useState<number>();
  const [startNewTask, setStartNewTask] = useState(false);
  const [archiveBusy, setArchiveBusy] = useState(false);

  const refresh = async () => {
    if (!insideShell) return;
    setLoading(true);
    setFeedback("");
    try {
      const read = v2ChatAvailable
        ? await invoke<RecentWorkEntry[]>("read_quorvane_continuity")
        : (await invoke<ContextTimelineResponse>("read_unified_history")).continuity.entries;
      setEntries(read);
      setFeedback(
        read.length > 0
          ? "Metadados pessoais atualizados. Nenhuma tarefa foi retomada."
          : "Nenhum handoff pessoal elegível está disponível agora.",
      );
    } catch {
      setEntries([]);
      setFeedback("Não foi possível atualizar agora. Nenhum conteúdo local ou remoto foi alterado.");
    } finally {
      setLoading(false);
    }
  };

  const resumable = (entry: RecentWorkEntry) => v2ChatAvailable && (entry.handoffId ?? 0) > 0;

  const select = (entry: RecentWorkEntry) => {
    if (!resumable(entry)) {
      setFeedback(
        "Esta tarefa não pode ser retomada por esta conexão. Atualize a lista ou conecte sua conta Zelvo Bot.",
      );
      return;
    }
    setStartNewTask(false);
    setSelectedHandoffId(entry.handoffId);
    setFeedback("Trabalho selecionado para uma única próxima mensagem. Nenhuma ação externa foi autorizada.");
    showChat();
  };

  const clearSelection = () => {
    setSelectedHandoffId(undefined);
    setStartNewTask(false);
    setFeedback("A próxima mensagem voltará ao contexto automático seguro.");
  };

  const beginNewTask = () => {
    if (!v2ChatAvailable) {
      setFeedback("Conecte sua conta Zelvo Bot para iniciar um novo trabalho.");
      return;
    }
    setSelectedHandoffId(undefined);
    setStartNewTask(true);
    setFeedback("O próximo envio iniciará um trabalho novo, sem retomar contexto anterior.");
    showChat();
  };

  const cancelNewTask = () => setStartNewTask(false);

  // A send that carried the selection or the new-task choice uses it up.
  const sent = (used: { handoffSent: boolean; newTaskSent: boolean }) => {
    if (used.handoffSent) setSelectedHandoffId(undefined);
    if (used.newTaskSent) setStartNewTask(false);
  };

  // The older pairing was forgotten: its entries and any choice go with it.
  const forgetAll = () => {
    setEntries([]);
    setFeedback("");
    setSelectedHandoffId(undefined);
    setStartNewTask(false);
  };

  const archive = async (entry: RecentWorkEntry) => {
    if (!resumable(entry)) {
      setFeedback("Esta tarefa não pode ser arquivada por esta conexão.");
      return;
    }
    const handoffId = entry.handoffId;
    setArchiveBusy(true);
    try {
      const result = await invoke<{ status: string }>("archive_quorvane_continuity", { handoffId });
      if (result?.status === "archived") {
        setEntries((current) => current.filter((item) => item.handoffId !== handoffId));
        setSelectedHandoffId((current) => (current === handoffId ? undefined : current));
        setFeedback("Tarefa pessoal arquivada. Nenhuma mensagem, aprovação ou integração foi executada.");
      } else {
        setFeedback("A tarefa já não está ativa ou não pode ser arquivada. Nenhuma outra tarefa foi alterada.");
      }
    } catch {
      setFeedback("Não foi possível arquivar esta tarefa agora. Nenhuma mudança foi confirmada.");
    } finally {
      setArchiveBusy(false);
    }
  };

  return {
    entries,
    loading,
    feedback,
    selectedHandoffId,
    startNewTask,
    archiveBusy,
    refresh,
    select,
    clearSelection,
    beginNewTask,
    cancelNewTask,
    sent,
    forgetAll,
    archive,
  };
}
