import { useRef, useState } from "react";
import { makeAttachment, planPickedFiles, releaseAttachmentPreview, type Attachment } from "../attachments";
import type { FeatureFlags } from "../records";

export type Attachments = ReturnType<typeof useAttachments>;

// The composer's attachments: picking, removing, handing them to a send and taking them back.
export function useAttachments(flags: FeatureFlags) {
  const [pending, setPending] = useState<Attachment[]>([]);
  const [feedback, setFeedback] = useState("");
  const fileInput = useRef<HTMLInputElement>(null);

  const add = (files: File[]) => {
    const plan = planPickedFiles(files, pending.length, flags);
    if (plan.add.length > 0) {
      setPending((current) => [...current, ...plan.add.map(makeAttachment)]);
    }
    if (plan.feedback !== undefined) setFeedback(plan.feedback);
    if (fileInput.current) fileInput.current.value = "";
  };

  const remove = (id: string) => {
    pending.filter((item) => item.id === id).forEach(releaseAttachmentPreview);
    setPending((current) => current.filter((item) => item.id !== id));
  };

  // A send took them into its message.
  const clear = () => {
    setPending([]);
    setFeedback("");
  };

  // A failed send gives them back.
  const restore = (attachments: Attachment[]) => {
    setPending(attachments);
    setFeedback(attachments.length > 0 ? "Os anexos voltaram ao Composer e permanecem somente nesta janela." : "");
  };

  return { pending, feedback, fileInput, add, remove, clear, restore };
}
