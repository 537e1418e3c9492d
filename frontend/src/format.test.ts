import { describe, expect, it } from "vitest";
import { formatByteSize, formatShortDateTime } from "./format";
import { formatDownloadProgress } from "./UpdatePanel";

describe("formatByteSize", () => {
  it.each([
    [0, "1 KB"],
    [511, "1 KB"],
    [1536, "2 KB"],
    [2559, "2 KB"],
    [1048575, "1024 KB"],
    [1048576, "1.0 MB"],
    [1101005, "1.1 MB"],
    [1101004, "1.0 MB"],
    [3145728, "3.0 MB"],
    [10485760, "10.0 MB"],
  ])("%i bytes", (bytes, text) => {
    expect(formatByteSize(bytes)).toBe(text);
  });
});

describe("formatShortDateTime", () => {
  it("falls back for a text that does not parse", () => {
    expect(formatShortDateTime("amanhã")).toBe("Atualização recente");
    expect(formatShortDateTime(null)).toBe("Atualização recente");
  });
  it("writes day, short month, hour and minute in pt-BR", () => {
    const text = formatShortDateTime("2026-03-05T09:07:00");
    expect(text).toMatch(/05/);
    expect(text).toMatch(/mar/);
    expect(text).toMatch(/09:07/);
  });
});

describe("formatDownloadProgress", () => {
  it.each([
    [undefined, "Preparando download seguro…"],
    [{ downloadedBytes: 0, totalBytes: undefined }, "1 KB baixados"],
    [{ downloadedBytes: 2048, totalBytes: 0 }, "2 KB baixados"],
    [{ downloadedBytes: 524288, totalBytes: 2097152 }, "25% · 512 KB de 2.0 MB"],
    [{ downloadedBytes: 1, totalBytes: 200 }, "1% · 1 KB de 1 KB"],
    [{ downloadedBytes: 29, totalBytes: 200 }, "15% · 1 KB de 1 KB"],
    [{ downloadedBytes: 115, totalBytes: 200 }, "58% · 1 KB de 1 KB"],
    [{ downloadedBytes: 565, totalBytes: 1000 }, "57% · 1 KB de 1 KB"],
    [{ downloadedBytes: 289, totalBytes: 2000 }, "14% · 1 KB de 2 KB"],
    [{ downloadedBytes: 1999, totalBytes: 2000 }, "100% · 2 KB de 2 KB"],
    [{ downloadedBytes: 2097151, totalBytes: 4194304 }, "50% · 2.0 MB de 4.0 MB"],
    [{ downloadedBytes: 3000, totalBytes: 2000 }, "100% · 3 KB de 2 KB"],
  ])("%o", (progress, text) => {
    expect(formatDownloadProgress(progress)).toBe(text);
  });
});
