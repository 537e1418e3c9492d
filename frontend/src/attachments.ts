// Local attachments: which files may be picked, how they are typed, and how they travel.

export interface Attachment {
  id: string;
  name: string;
  size: number;
  type: string;
  file: File;
  previewUrl?: string;
}

export interface MediaInput {
  name: string;
  mimeType: string;
  bytes: Uint8Array;
}

export const MAX_ATTACHMENTS = 3;
export const MAX_ATTACHMENT_BYTES = 10485760;
export const MAX_ANALYSIS_FILE_BYTES = 3145728;
export const FILE_INPUT_ACCEPT = ".jpg,.jpeg,.png,.webp,.gif,.pdf,.docx,.xlsx,.xls,.txt,.csv";

const WORD = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
const XLSX = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
const XLS = "application/vnd.ms-excel";
const OCTET_STREAM = "application/octet-stream";

const ACCEPTED_MEDIA_TYPES = new Set([
  "image/jpeg",
  "image/png",
  "image/webp",
  "image/gif",
  "application/pdf",
  WORD,
  XLSX,
  XLS,
  "text/plain",
  "text/csv",
  "audio/webm",
  "audio/mp4",
  "audio/ogg",
  "audio/wav",
  "audio/mpeg",
]);

const ACCEPTED_EXTENSIONS = new Set([
  "jpg", "jpeg", "png", "webp", "gif", "pdf", "docx", "xlsx", "xls", "txt", "csv",
  "webm", "mp4", "m4a", "ogg", "wav", "mp3",
]);

const EXTENSION_MEDIA_TYPES: Record<string, string> = {
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  pdf: "application/pdf",
  docx: WORD,
  xlsx: XLSX,
  xls: XLS,
  txt: "text/plain",
  csv: "text/csv",
};

const ANALYSIS_DOCUMENT_TYPES = new Set(["application/pdf", WORD, XLSX, XLS, "text/plain", "text/csv"]);
const ANALYSIS_IMAGE_TYPE = "image/jpeg";

const SENDABLE_NAME = /^[A-Za-z0-9][A-Za-z0-9._ -]{0,127}$/;

// The text after the last dot, lower-cased; a name without a dot is its own extension.
function extensionOf(name: string): string {
  return name.slice(name.lastIndexOf(".") + 1).toLowerCase();
}

export function normalizeMediaType(type: string, name?: string): string {
  const reported = type.toLowerCase().split(";")[0].trim();
  if ((reported === "" || reported === OCTET_STREAM) && name) {
    return Object.hasOwn(EXTENSION_MEDIA_TYPES, extensionOf(name))
      ? EXTENSION_MEDIA_TYPES[extensionOf(name)]
      : OCTET_STREAM;
  }
  return reported;
}

export function isSendableAttachment(name: string, type: string): boolean {
  return (
    ACCEPTED_MEDIA_TYPES.has(normalizeMediaType(type, name)) &&
    ACCEPTED_EXTENSIONS.has(extensionOf(name)) &&
    SENDABLE_NAME.test(name) &&
    !name.includes("..")
  );
}

export function isAnalysisType(normalizedType: string): boolean {
  return ANALYSIS_DOCUMENT_TYPES.has(normalizedType) || normalizedType === ANALYSIS_IMAGE_TYPE;
}

export function isAnalysisFile(type: string, name: string): boolean {
  return isAnalysisType(normalizeMediaType(type, name));
}

function randomId(file: File): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") {
    return crypto.randomUUID();
  }
  const random = Math.random().toString(36).slice(2);
  return `${file.name}-${file.size}-${file.lastModified}-${random}`;
}

export function makeAttachment(file: File): Attachment {
  const attachment: Attachment = {
    id: randomId(file),
    name: file.name,
    size: file.size,
    type: normalizeMediaType(file.type, file.name),
    file,
  };
  if (file.type.startsWith("image/") && typeof URL.createObjectURL === "function") {
    attachment.previewUrl = URL.createObjectURL(file);
  }
  return attachment;
}

export function releaseAttachmentPreview(attachment: Attachment): void {
  if (attachment.previewUrl !== undefined && typeof URL.revokeObjectURL === "function") {
    URL.revokeObjectURL(attachment.previewUrl);
  }
}

export const FEEDBACK_TOO_LARGE =
  "Imagens e documentos acima de 3 MB e demais arquivos acima de 10 MB não são aceitos localmente.";
export const FEEDBACK_WRONG_TYPE = "Use imagens, PDF, Word (.docx), Excel (.xlsx ou .xls), TXT ou CSV.";
export const FEEDBACK_ONE_ANALYSIS = "Envie uma imagem ou documento por vez para análise.";
export const FEEDBACK_TOO_MANY = "Máximo de 3 anexos locais por mensagem.";

interface PickedFile {
  name: string;
  size: number;
  type: string;
}

export interface PickPlan<F extends PickedFile> {
  add: F[];
  // undefined keeps the current feedback
  feedback: string | undefined;
}

// Which picked files join the composer, and the feedback line to show.
export function planPickedFiles<F extends PickedFile>(
  files: readonly F[],
  pendingCount: number,
  flags: { attachmentsAvailable: boolean; v2ChatAvailable: boolean },
): PickPlan<F> {
  const freeSlots = MAX_ATTACHMENTS - pendingCount;
  const analysis = (file: F) => isAnalysisFile(file.type, file.name);
  const withinSize = files.filter(
    (file) => file.size <= (analysis(file) ? MAX_ANALYSIS_FILE_BYTES : MAX_ATTACHMENT_BYTES),
  );
  const acceptable = withinSize.filter(
    (file) =>
      isSendableAttachment(file.name, file.type) &&
      !normalizeMediaType(file.type, file.name).startsWith("audio/"),
  );
  const firstAnalysis = acceptable.find(analysis);
  let add: F[];
  if (firstAnalysis !== undefined) {
    add = pendingCount === 0 ? [firstAnalysis] : [];
  } else {
    add = acceptable.slice(0, Math.max(0, freeSlots));
  }

  let feedback: string | undefined;
  const addedAnalysis = add.find(analysis);
  if (withinSize.length < files.length) {
    feedback = FEEDBACK_TOO_LARGE;
  } else if (acceptable.length < withinSize.length) {
    feedback = FEEDBACK_WRONG_TYPE;
  } else if (add.length < acceptable.length) {
    feedback = firstAnalysis !== undefined ? FEEDBACK_ONE_ANALYSIS : FEEDBACK_TOO_MANY;
  } else if (add.length > 0) {
    if (flags.attachmentsAvailable || (flags.v2ChatAvailable && addedAnalysis !== undefined)) {
      if (addedAnalysis === undefined) {
        feedback = "Arquivo pronto para enviar com sua mensagem.";
      } else if (normalizeMediaType(addedAnalysis.type, addedAnalysis.name) === ANALYSIS_IMAGE_TYPE) {
        feedback = "Imagem pronta para análise nesta mensagem. Ela será usada somente neste turno.";
      } else {
        feedback = "Documento pronto para análise nesta mensagem. Ele será usado somente neste turno.";
      }
    } else {
      feedback = "Arquivo pronto. Conecte sua conta Zelvo Bot para enviar.";
    }
  }
  return { add, feedback };
}

async function readBytes(file: File): Promise<ArrayBuffer> {
  if (typeof file.arrayBuffer === "function") return file.arrayBuffer();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as ArrayBuffer);
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(file);
  });
}

// The shell carries a Uint8Array argument as bytes; the native side reads it as the list of
// byte values it stands for.
export async function toMediaInput(attachment: Attachment): Promise<MediaInput> {
  const bytes = new Uint8Array(await readBytes(attachment.file));
  return { name: attachment.name, mimeType: attachment.type, bytes };
}
