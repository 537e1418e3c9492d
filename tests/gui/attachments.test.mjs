// Attachments in the real application: the page's bytes cross to the native side as bytes and
// reach the loopback service exactly; the media command's caps answer with their sentences; the
// references the bytes travel under serve one call of the main window's current page only, the
// window holds no more of them than one message carries, and a call that fails gives back those
// it made.
// The loopback service runs in its chat mode (see gui_fake_service.cpp).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import {
  avatarPage as findAvatar,
  endAll,
  fromService,
  invokeIn,
  portTaken,
  receivedRequests,
  reloadPage,
  startService,
  startSession,
  until,
  visibleWindowOn,
} from "./harness.mjs";

const env = process.env;
const MAIN_TITLE = "Zelvo Bot Desktop";
const MEDIA = "send_quorvane_message_with_media";
const NOT_SENT = "não foi possível enviar o arquivo agora. Seu rascunho foi preservado";
const ROOM_FULL = "the bytes of an argument were refused (413)";
const TOO_MANY = "a mensagem ou os anexos não são válidos";
const GONE = /^invalid args for command send_quorvane_message_with_media: bytes sent for the call are gone/;

let service;
let webdriver;
let driver;
let mainHandle;
let avatarPage;

// The bytes a page makes for `size` and `seed`, made the same way here.
const pattern = (size, seed) => Buffer.from(Uint8Array.from({ length: size }, (_, i) => (i * 31 + seed) & 255));

// Runs the shell's invoke in the current window with attachments made in the page from
// [name, mimeType, size, seed] (a Uint8Array each, as the composer hands them over).
async function sendMedia(content, attachments) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const attachments = arguments[1].map(([name, mimeType, size, seed]) => {
       const bytes = new Uint8Array(size);
       for (let i = 0; i < size; ++i) bytes[i] = (i * 31 + seed) & 255;
       return { name, mimeType, bytes };
     });
     window.__ZELVO_SHELL__.invoke("${MEDIA}", { content: arguments[0], attachments }).then(
       (value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
    content,
    attachments,
  );
}

const invoke = (command, args) => invokeIn(driver, command, args);

// By hand, what the shell's invoke does: post the bytes, get a reference; then calls that name it.
const UPLOAD = `const done = arguments[arguments.length - 1];
  fetch("/__zelvo/bytes?size=3", { method: "POST", body: new Uint8Array([1, 2, 3]) }).then(
    async (response) => done({ status: response.status, reference: await response.text() }),
    (error) => done({ status: 0, reference: String(error) }));`;
const upload = () => driver.executeAsyncScript(UPLOAD);
const uploadStatuses = async (count) => {
  const statuses = [];
  for (let i = 0; i < count; ++i) statuses.push((await upload()).status);
  return statuses;
};

// Gives a reference back by hand, as the shell's invoke does after a failed call: the status.
const giveBack = (reference) =>
  driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     fetch("/__zelvo/bytes/" + arguments[0], { method: "DELETE" }).then((r) => done(r.status), () => done(0));`,
    reference,
  );

// Watches the page's reads of an answer's status until the function it resolves to is called,
// which answers how many there were: the shell's invoke reads one for each piece of bytes it
// posts. The read numbered `refused` (from 1), if any, finds the piece refused.
async function watchAnswers(refused = 0) {
  await driver.executeScript(
    `const refused = arguments[0];
     const answer = Response.prototype;
     const own = Object.getOwnPropertyDescriptor(answer, "ok");
     let read = 0;
     Object.defineProperty(answer, "ok", { get() { return ++read !== refused && own.get.call(this); }, configurable: true });
     window.__answersRead = () => (Object.defineProperty(answer, "ok", own), read);`,
    refused,
  );
  return () => driver.executeScript("return window.__answersRead()");
}

// A call through the shell's own interface whose one attachment names `reference` in place of the
// bytes it sent: what a hostile page gets by making the upload's answer read as that reference
// (only the shell interface holds the window's key, so a message posted past it is not answered).
const callNaming = (reference, content) =>
  driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const [reference, content] = [arguments[0], arguments[1]];
     const answer = Response.prototype;
     const own = { text: answer.text, ok: Object.getOwnPropertyDescriptor(answer, "ok") };
     answer.text = async () => reference;
     Object.defineProperty(answer, "ok", { get: () => true, configurable: true });
     const restore = () => {
       answer.text = own.text;
       Object.defineProperty(answer, "ok", own.ok);
     };
     window.__ZELVO_SHELL__.invoke("${MEDIA}",
       { content, attachments: [{ name: "a.png", mimeType: "image/png", bytes: new Uint8Array([1]) }] })
       .then((value) => (restore(), done({ ok: true, value })), (error) => (restore(), done({ ok: false, error })));`,
    reference,
    content,
  );

const uploads = () => receivedRequests("/api/desktop/v2/media/upload");
const chats = async () => (await receivedRequests("/api/desktop/v2/chat/stream")).map((r) => JSON.parse(r.body));
const visibleMain = () => visibleWindowOn(MAIN_TITLE);

before(async () => {
  await until("no earlier application", () => !visibleMain());
  await until("the service's port free", async () => !(await portTaken(Number(env.ZELVO_GUI_PORT))));
  service = await startService("chat");
  ({ webdriver, driver } = await startSession());
  await driver.manage().setTimeouts({ script: 60000 });
  await until("main on screen", visibleMain);
  mainHandle = await driver.getWindowHandle();
  avatarPage = await findAvatar(driver, mainHandle);
  // Connected with the media scope: a login completed by the browser's callback link, then the
  // renewal the page asks for itself (the approval's grant is short of the full scopes).
  await invoke("forget_quorvane_connection");
  const begun = await invoke("begin_quorvane_login");
  assert.equal(begun.ok, true, JSON.stringify(begun));
  execFileSync(env.ZELVO_GUI_APP, [(await fromService("/__test/link")).body], { timeout: 20000 });
  await until(
    "the media scope",
    async () => {
      const status = (await invoke("quorvane_connection_status")).value;
      if (status.connection !== "connected") return false;
      if (!status.scopes.includes("desktop:media:write")) await invoke("refresh_quorvane_connection");
      return status.scopes.includes("desktop:media:write");
    },
    30000,
  );
});

after(async () => {
  if (driver) await invoke("forget_quorvane_connection").catch(() => {});
  await endAll({ webdriver, service });
});

test("a text goes inline; an image and a document are uploaded, each with exactly its bytes", async () => {
  const inline = await sendMedia("Leia isto", [["notas.txt", "text/plain", 70000, 1]]);
  assert.deepEqual(inline, { ok: true, value: { content: "Resposta do serviço: Leia isto" } });
  const chat = (await chats()).at(-1);
  assert.deepEqual(chat.inlineDocuments, [
    { name: "notas.txt", mimeType: "text/plain", bytesBase64: pattern(70000, 1).toString("base64") },
  ]);

  // Larger than one piece of the page's upload, and not a multiple of it.
  const files = [
    ["foto.png", "image/png", 2 * 1048576 + 333, 2],
    ["contrato.pdf", "application/pdf", 4099, 3],
  ];
  const before = (await uploads()).length;
  const sent = await sendMedia("", files);
  assert.deepEqual(sent, { ok: true, value: { content: "Resposta do serviço: " } });
  const uploaded = (await uploads()).slice(before);
  assert.equal(uploaded.length, 2);
  files.forEach(([name, mime, size, seed], i) => {
    const header = (wanted) =>
      Object.entries(uploaded[i].headers).find(([key]) => key.toLowerCase() === wanted.toLowerCase())?.[1];
    assert.equal(header("X-Vexa-Media-Type"), mime);
    assert.equal(Buffer.from(header("X-Vexa-Media-Name"), "base64url").toString(), name);
    assert.ok(uploaded[i].body.equals(pattern(size, seed)), name);
  });
  assert.equal((await chats()).at(-1).attachmentIds.length, 2);
});

test("the caps answer with the media command's sentences and send nothing", async () => {
  const cases = [
    ["an image one byte over 10 MiB", [["grande.png", "image/png", 10485761, 5]], NOT_SENT],
    ["an inline image one byte over 3 MiB", [["foto.jpg", "image/jpeg", 3145729, 6]], NOT_SENT],
  ];
  for (const [what, files, sentence] of cases) {
    const [uploadsBefore, chatsBefore] = [(await uploads()).length, (await chats()).length];
    assert.deepEqual(await sendMedia("oi", files), { ok: false, error: sentence }, what);
    assert.equal((await uploads()).length, uploadsBefore, what);
    assert.equal((await chats()).length, chatsBefore, what);
  }
  // The largest attachment allowed arrives whole.
  const before = (await uploads()).length;
  assert.equal((await sendMedia("", [["limite.png", "image/png", 10485760, 7]])).ok, true);
  const [largest] = (await uploads()).slice(before);
  assert.ok(largest.body.equals(pattern(10485760, 7)));
});

test("a reference serves one call, of the main window's current page only", async () => {
  await driver.switchTo().window(mainHandle);
  const first = await upload();
  assert.equal(first.status, 200);
  const chatsBefore = (await chats()).length;
  assert.deepEqual(await callNaming(first.reference, "uma vez"), { ok: true, value: { content: "Resposta do serviço: uma vez" } });
  const again = await callNaming(first.reference, "de novo");
  assert.equal(again.ok, false);
  assert.match(again.error, GONE);
  assert.deepEqual((await chats()).slice(chatsBefore).map((c) => c.content), ["uma vez"]);

  // The avatar window can neither send bytes nor use main's.
  const mains = await upload();
  await driver.switchTo().window(avatarPage);
  assert.equal((await upload()).status, 403);
  const borrowed = await callNaming(mains.reference, "do avatar");
  assert.match(borrowed.error, GONE);
  assert.equal(await giveBack(mains.reference), 403);
  const throughInvoke = await sendMedia("", [["a.png", "image/png", 3, 0]]);
  assert.deepEqual(throughInvoke, { ok: false, error: "the bytes of an argument were refused (403)" });

  // A reload of main ends what its page sent.
  await driver.switchTo().window(mainHandle);
  await driver.navigate().refresh();
  await until("the shell interface again", () =>
    driver.executeScript("return typeof window.__ZELVO_SHELL__?.invoke === 'function'"),
  );
  assert.match((await callNaming(mains.reference, "depois")).error, GONE);
  assert.equal((await chats()).length, chatsBefore + 1);
});

test("a call with more attachments than a window holds is the command's own refusal, and uploads nothing", async () => {
  await driver.switchTo().window(mainHandle);
  // A new page: nothing an earlier test's page sent holds room.
  await reloadPage(driver);
  const four = [1, 2, 3, 4].map((n) => [`a${n}.png`, "image/png", 10, n]);
  const [uploadsBefore, chatsBefore] = [(await uploads()).length, (await chats()).length];
  const refusedReads = await watchAnswers();
  assert.deepEqual(await sendMedia("oi", four), { ok: false, error: TOO_MANY });
  assert.equal(await refusedReads(), 0, "no bytes were posted");
  // The same call with its bytes as lists of byte values gets the same answer.
  const asLists = four.map(([name, mimeType, size, seed]) => ({ name, mimeType, bytes: [...pattern(size, seed)] }));
  assert.deepEqual(await invoke(MEDIA, { content: "oi", attachments: asLists }), { ok: false, error: TOO_MANY });
  assert.equal((await uploads()).length, uploadsBefore);
  assert.equal((await chats()).length, chatsBefore);

  // A page that posts bytes and never calls keeps them until its page goes; the refused call
  // took none of the window's room.
  assert.deepEqual(await uploadStatuses(4), [200, 200, 200, 413]);
  await reloadPage(driver);
  const sentReads = await watchAnswers();
  assert.deepEqual(await sendMedia("de novo", [["b.png", "image/png", 3, 0]]), {
    ok: true,
    value: { content: "Resposta do serviço: de novo" },
  });
  assert.equal(await sentReads(), 1, "one piece posted");
});

test("a call that fails after some uploads gives them back, and the window's next send goes at once", async () => {
  await driver.switchTo().window(mainHandle);
  await reloadPage(driver);
  // The page's own reference leaves room for two: the call's third upload is refused.
  const own = await upload();
  assert.equal(own.status, 200);
  const three = [1, 2, 3].map((n) => [`c${n}.png`, "image/png", 10, n]);
  const [uploadsBefore, chatsBefore] = [(await uploads()).length, (await chats()).length];
  assert.deepEqual(await sendMedia("oi", three), { ok: false, error: ROOM_FULL });
  assert.deepEqual(await sendMedia("logo depois", three.slice(0, 2)), {
    ok: true,
    value: { content: "Resposta do serviço: logo depois" },
  });
  assert.deepEqual((await chats()).slice(chatsBefore).map((c) => c.content), ["logo depois"]);
  assert.equal((await uploads()).length, uploadsBefore + 2);
  // The page's own reference was left alone, and is given back once.
  assert.deepEqual(await uploadStatuses(3), [200, 200, 413]);
  assert.equal(await giveBack(own.reference), 200);
  assert.equal(await giveBack(own.reference), 404);

  // A reference whose later piece fails is given back too: the page reads the answer to the
  // second piece of the first attachment as refused.
  await reloadPage(driver);
  const reads = await watchAnswers(2);
  const pieces = [["p0.png", "image/png", 1048577, 0], ["p1.png", "image/png", 3, 1]];
  assert.deepEqual(await sendMedia("partes", pieces), { ok: false, error: "the bytes of an argument were refused (200)" });
  assert.equal(await reads(), 2);
  assert.deepEqual(await uploadStatuses(4), [200, 200, 200, 413]);

  // So is one whose arguments changed while its bytes were sent.
  await reloadPage(driver);
  const changed = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const args = { content: "muda", get attachments() {
       return [{ name: "m.png", mimeType: "image/png", bytes: new Uint8Array(3) }]; } };
     window.__ZELVO_SHELL__.invoke("${MEDIA}", args).then(
       (value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
  );
  assert.deepEqual(changed, { ok: false, error: "the arguments changed while their bytes were sent" });
  assert.deepEqual(await uploadStatuses(4), [200, 200, 200, 413]);
  assert.equal((await chats()).length, chatsBefore + 1);
});
