import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { renderInlineMarkdown } from "./Conversation";
import { joinSentences, mergeRemoteHistory, planSend, welcomeMessage, type ChatMessage } from "./messages";
import { pickAvatarState, sortNoticesNewestFirst } from "./notices";
import { deriveFlags, type PairingTransportStatus, type ProactiveEvent, type QuorvaneConnectionStatus } from "./records";

function markup(line: string): string {
  return render(<p>{renderInlineMarkdown(line)}</p>).container.querySelector("p")!.innerHTML;
}

describe("renderInlineMarkdown", () => {
  it.each([
    ["plain <b>text</b> & more", "plain &lt;b&gt;text&lt;/b&gt; &amp; more"],
    ["a **bold** and `code`", "a <strong>bold</strong> and <code>code</code>"],
    ["_em_ then **b**", "<em>em</em> then <strong>b</strong>"],
    ["___", "___"],
    ["**", "**"],
    ["**a*b**", "**a*b**"],
    ["**_x_**", "<strong>_x_</strong>"],
    [
      "see [the site](https://example.com/a?b=1) now",
      'see <a href="https://example.com/a?b=1" target="_blank" rel="noreferrer">the site</a> now',
    ],
    ["[ftp](ftp://example.com)", "[ftp](ftp://example.com)"],
    ["[x](https://a b)", "[x](https://a b)"],
    ["[x](javascript:alert(1))", "[x](javascript:alert(1))"],
  ])("%s", (line, html) => {
    expect(markup(line)).toBe(html);
  });
});

const v2 = (...scopes: string[]): QuorvaneConnectionStatus => ({ connection: "connected", browser: "opened", scopes });
const v1 = (...scopes: string[]): PairingTransportStatus => ({
  transport: "persistentReady",
  pairing: "paired",
  confirmationCode: null,
  expiresAt: null,
  browser: "opened",
  scopes,
});

describe("deriveFlags", () => {
  it.each([
    ["outside the shell", false, v2("desktop:agent:full", "desktop:media:write"), undefined, {
      v2ChatAvailable: false, attachmentsAvailable: false, isConnected: true, connectionFinishing: false,
    }],
    ["missing statuses", true, undefined, undefined, {
      chatAvailable: false, isConnected: false, connectionFinishing: false, recentWorkAvailable: false,
    }],
    ["restored connection", true, v2("desktop:bootstrap"), undefined, {
      v2ChatAvailable: false, isConnected: true, connectionFinishing: true,
    }],
    ["full v2", true, v2("desktop:agent:full", "desktop:media:write", "desktop:activity:read", "desktop:continuity:read"), undefined, {
      v2ChatAvailable: true, chatAvailable: true, attachmentsAvailable: true, noticesAvailable: true, recentWorkAvailable: true,
    }],
    ["media without chat", true, v2("desktop:media:write"), undefined, { attachmentsAvailable: false, connectionFinishing: true }],
    ["authorizing with scopes", true, { connection: "authorizing", browser: "opened", scopes: ["desktop:agent:full"] } as QuorvaneConnectionStatus, undefined, {
      v2ChatAvailable: false, isConnected: false,
    }],
    ["v1 chat with media", true, undefined, v1("desktop:chat:write", "desktop:media:write", "desktop:context:read"), {
      v1ChatAvailable: true, chatAvailable: true, attachmentsAvailable: true, recentWorkAvailable: true, v2ChatAvailable: false,
    }],
    ["v1 media without chat", true, undefined, v1("desktop:media:write"), { attachmentsAvailable: false, chatAvailable: false }],
    ["v1 not paired", true, undefined, { ...v1("desktop:chat:write"), pairing: "awaitingApproval" }, { v1ChatAvailable: false }],
  ] as const)("%s", (_case, inside, connection, pairing, expected) => {
    expect(deriveFlags(inside, connection, pairing)).toMatchObject(expected);
  });
});

describe("planSend", () => {
  it.each([
    ["v2 text", true, false, undefined, false, "send_quorvane_message", { content: "hi", continuityHandoffId: null, startNewTask: false }],
    ["v2 text with handoff", true, false, 7, false, "send_quorvane_message", { content: "hi", continuityHandoffId: 7, startNewTask: false }],
    ["v2 text with new task", true, false, undefined, true, "send_quorvane_message", { content: "hi", continuityHandoffId: null, startNewTask: true }],
    ["v2 media with handoff", true, true, 7, false, "send_quorvane_message_with_media", { content: "hi" }],
    ["v1 text with new task", false, false, undefined, true, "send_text_message", { content: "hi" }],
    ["v1 media", false, true, 7, true, "send_message_with_media", { content: "hi" }],
  ] as const)("%s", (_case, v2ChatAvailable, hasAttachments, selectedHandoffId, startNewTask, command, args) => {
    const plan = planSend({ v2ChatAvailable, content: "hi", hasAttachments, selectedHandoffId, startNewTask });
    expect(plan.command).toBe(command);
    expect(plan.args).toEqual(args);
    expect(plan.handoffSent).toBe(command === "send_quorvane_message" && selectedHandoffId !== undefined);
    expect(plan.newTaskSent).toBe(command === "send_quorvane_message" && startNewTask);
  });
});

describe("pickAvatarState", () => {
  it.each([
    ["thinking", true, true, "thinking"],
    ["ready", true, true, "error"],
    ["ready", false, true, "attention"],
    ["ready", false, false, "ready"],
  ] as const)("%s, error %s, unseen %s", (chat, error, unseen, expected) => {
    expect(pickAvatarState(chat, error, unseen)).toBe(expected);
  });
});

describe("joinSentences", () => {
  it.each([
    ["tente novamente", "tente novamente. Fim."],
    ["tente novamente.", "tente novamente. Fim."],
    ["tente novamente?", "tente novamente? Fim."],
    ["tente novamente!", "tente novamente! Fim."],
    ["versão 2.4", "versão 2.4. Fim."],
  ])("%s", (first, joined) => {
    expect(joinSentences(first, "Fim.")).toBe(joined);
  });
});

describe("mergeRemoteHistory and notice order", () => {
  const notice = (eventId: string, createdAt: string) => ({ eventId, createdAt }) as ProactiveEvent;
  it("puts remote messages first, keeps notices, and dates unparsable entries now", () => {
    const noticeMessage: ChatMessage = { id: "notice-x-1", role: "vexa", content: "t\nb", createdAt: 1, notice: { event: notice("x", "") } };
    const merged = mergeRemoteHistory(
      [welcomeMessage, noticeMessage, { id: "pending-1", role: "user", content: "q", createdAt: 2, delivery: "processing" }],
      [
        { id: 5, role: "assistant", content: "a", createdAt: "2026-01-01T00:00:00Z" },
        { id: 6, role: "system", content: "b", createdAt: "?" },
      ],
      99,
    );
    expect(merged.map((m) => [m.id, m.role, m.createdAt])).toEqual([
      ["remote-5", "vexa", Date.parse("2026-01-01T00:00:00Z")],
      ["remote-6", "user", 99],
      ["notice-x-1", "vexa", 1],
    ]);
  });
  it("sorts notices newest first, unparsable times comparing equal", () => {
    const sorted = sortNoticesNewestFirst([
      notice("a", "2026-01-01T00:00:00Z"),
      notice("b", "2026-01-03T00:00:00Z"),
      notice("c", "2026-01-02T00:00:00Z"),
    ]);
    expect(sorted.map((event) => event.eventId)).toEqual(["b", "c", "a"]);
  });
});
