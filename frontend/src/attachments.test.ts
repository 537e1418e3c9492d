import { describe, expect, it } from "vitest";
import {
  FEEDBACK_ONE_ANALYSIS,
  FEEDBACK_TOO_LARGE,
  FEEDBACK_TOO_MANY,
  FEEDBACK_WRONG_TYPE,
  isSendableAttachment,
  normalizeMediaType,
  planPickedFiles,
} from "./attachments";

const WORD = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

describe("normalizeMediaType", () => {
  it.each([
    ["Image/PNG; charset=x", "a.png", "image/png"],
    ["", "notes.TXT", "text/plain"],
    ["application/octet-stream", "report.docx", WORD],
    ["", "csv", "text/csv"],
    ["", "photo.png", "application/octet-stream"],
    ["", "archive", "application/octet-stream"],
    ["", "x.constructor", "application/octet-stream"],
    ["", undefined, ""],
  ])("%j %j", (type, name, expected) => {
    expect(normalizeMediaType(type, name)).toBe(expected);
  });
});

describe("isSendableAttachment", () => {
  it.each([
    ["photo.png", "image/png", true],
    ["Report v2_final-1.pdf", "application/pdf", true],
    ["csv", "", true],
    ["relatório.pdf", "application/pdf", false],
    ["report..v2.pdf", "application/pdf", false],
    [".hidden.pdf", "application/pdf", false],
    ["photo.png", "", false],
    ["song.mp3", "audio/mpeg", true],
    ["movie.mov", "video/quicktime", false],
    ["image.heic", "image/jpeg", false],
    [`${"a".repeat(124)}.pdf`, "application/pdf", true],
    [`${"a".repeat(125)}.pdf`, "application/pdf", false],
  ])("%s (%s)", (name, type, expected) => {
    expect(isSendableAttachment(name, type)).toBe(expected);
  });
});

const png = (name = "a.png", size = 1000) => ({ name, size, type: "image/png" });
const jpeg = (name = "a.jpg", size = 1000) => ({ name, size, type: "image/jpeg" });
const pdf = (name = "a.pdf", size = 1000) => ({ name, size, type: "application/pdf" });

describe("planPickedFiles", () => {
  const full = { attachmentsAvailable: true, v2ChatAvailable: true };
  const v2TextOnly = { attachmentsAvailable: false, v2ChatAvailable: true };
  const none = { attachmentsAvailable: false, v2ChatAvailable: false };
  it.each([
    ["jpeg and png into empty: the jpeg alone", [jpeg(), png()], 0, full, ["a.jpg"], FEEDBACK_ONE_ANALYSIS],
    ["a document while something is pending", [pdf()], 1, full, [], FEEDBACK_ONE_ANALYSIS],
    ["two pngs while a jpeg is pending", [png("b.png"), png("c.png")], 1, full, ["b.png", "c.png"], "Arquivo pronto para enviar com sua mensagem."],
    ["four pngs into empty", [png("a.png"), png("b.png"), png("c.png"), png("d.png")], 0, full, ["a.png", "b.png", "c.png"], FEEDBACK_TOO_MANY],
    ["a jpeg of exactly 3 MiB", [jpeg("a.jpg", 3145728)], 0, full, ["a.jpg"], "Imagem pronta para análise nesta mensagem. Ela será usada somente neste turno."],
    ["a jpeg one byte over", [jpeg("a.jpg", 3145729)], 0, full, [], FEEDBACK_TOO_LARGE],
    ["a 5 MB png", [png("a.png", 5000000)], 0, full, ["a.png"], "Arquivo pronto para enviar com sua mensagem."],
    ["a png over 10 MiB beside a good one", [png("a.png", 10485761), png("b.png")], 0, full, ["b.png"], FEEDBACK_TOO_LARGE],
    ["an accented name beside a good one", [pdf("relatório.pdf"), png()], 0, full, ["a.png"], FEEDBACK_WRONG_TYPE],
    ["audio is never picked", [{ name: "a.mp3", size: 10, type: "audio/mpeg" }], 0, full, [], FEEDBACK_WRONG_TYPE],
    ["a document with text-only v2 chat", [pdf()], 0, v2TextOnly, ["a.pdf"], "Documento pronto para análise nesta mensagem. Ele será usado somente neste turno."],
    ["a png with text-only v2 chat", [png()], 0, v2TextOnly, ["a.png"], "Arquivo pronto. Conecte sua conta Zelvo Bot para enviar."],
    ["a png without any chat", [png()], 0, none, ["a.png"], "Arquivo pronto. Conecte sua conta Zelvo Bot para enviar."],
    ["nothing picked keeps the feedback", [], 0, full, [], undefined],
    ["a png with no free slot", [png()], 3, full, [], FEEDBACK_TOO_MANY],
  ])("%s", (_case, files, pending, flags, added, feedback) => {
    const plan = planPickedFiles(files, pending, flags);
    expect(plan.add.map((file) => file.name)).toEqual(added);
    expect(plan.feedback).toBe(feedback);
  });
});
