// The session of pages on the page: thumbnails in order, each turned as it
// will be saved, with buttons to turn, move and remove it, and the one PDF
// or TIFF of them all. The pages themselves live on the server.

import * as api from "./api.js";

const $ = (id) => document.getElementById(id);
// Thumbnails fetched already, by page id.
const thumbs = new Map();
let pages = [];

// run(action) runs a server call, with the page's token handling and
// messages; it gives back the call's answer or null when it failed.
export function createSession(run) {
    async function show(session) {
        pages = session.pages;
        for (const id of [...thumbs.keys()])
            if (!pages.some((p) => p.id === id)) {
                URL.revokeObjectURL(thumbs.get(id));
                thumbs.delete(id);
            }
        for (const page of pages)
            if (!thumbs.has(page.id)) {
                const blob = await run(() => api.getPageImage(page.url));
                if (blob) thumbs.set(page.id, URL.createObjectURL(blob));
            }
        $("pages").replaceChildren(...pages.map(item));
        $("session-section").hidden = pages.length === 0 && !$("collect").checked;
        $("session-summary").textContent =
            pages.length === 0
                ? "No pages yet: each scan adds one."
                : pages.length + (pages.length === 1 ? " page" : " pages") + ", saved in this order.";
        for (const id of ["save-pdf", "save-tiff", "clear-pages"]) $(id).disabled = pages.length === 0;
    }

    function button(text, label, action, disabled = false) {
        const b = document.createElement("button");
        b.type = "button";
        b.textContent = text;
        b.setAttribute("aria-label", label);
        b.disabled = disabled;
        b.addEventListener("click", action);
        return b;
    }

    async function change(call) {
        const session = await run(call);
        if (session) await show(session);
    }

    function item(page, index) {
        const n = index + 1;
        const li = document.createElement("li");
        li.dataset.id = page.id;
        li.dataset.turns = String(page.quarterTurns);
        const box = document.createElement("div");
        box.className = "thumb";
        const image = document.createElement("img");
        image.alt = "Page " + n + (page.quarterTurns ? ", turned " + page.quarterTurns * 90 + "° clockwise" : "");
        if (thumbs.has(page.id)) image.src = thumbs.get(page.id);
        image.style.transform = "rotate(" + page.quarterTurns * 90 + "deg)";
        box.append(image);
        const tools = document.createElement("div");
        tools.className = "page-buttons";
        const order = pages.map((p) => p.id);
        const moved = (to) => {
            const ids = order.filter((id) => id !== page.id);
            ids.splice(to, 0, page.id);
            return ids;
        };
        tools.append(
            button("↺ Left", "Turn page " + n + " left", () => change(() => api.turnPage(page.id, -1))),
            button("↻ Right", "Turn page " + n + " right", () => change(() => api.turnPage(page.id, 1))),
            button("← Earlier", "Move page " + n + " earlier", () => change(() => api.orderPages(moved(index - 1))), index === 0),
            button("Later →", "Move page " + n + " later", () => change(() => api.orderPages(moved(index + 1))), index === pages.length - 1),
            button("Remove", "Remove page " + n, () => change(() => api.removePage(page.id)))
        );
        li.append(box, tools);
        return li;
    }

    async function save(format) {
        const blob = await run(() => api.sessionDocument(format));
        if (!blob) return;
        const old = $("session-download").querySelector("a");
        if (old) URL.revokeObjectURL(old.href);
        const link = document.createElement("a");
        link.href = URL.createObjectURL(blob);
        link.download = "pages." + (format === "pdf" ? "pdf" : "tiff");
        link.className = "download";
        link.textContent = "Download " + format.toUpperCase() + " of " + pages.length + " pages (" + Math.max(1, Math.round(blob.size / 1024)) + " KiB)";
        $("session-download").replaceChildren(link);
        link.focus();
        link.click();
    }

    $("save-pdf").addEventListener("click", () => save("pdf"));
    $("save-tiff").addEventListener("click", () => save("tiff"));
    $("clear-pages").addEventListener("click", () => {
        $("session-download").replaceChildren();
        change(api.clearSession);
    });

    return {
        show,
        async load() {
            const session = await run(api.getSession);
            if (session) await show(session);
        },
        // A finished PNG scan's pages join the session.
        async add(jobId) {
            const session = await run(() => api.addToSession(jobId));
            if (!session) return false;
            await show(session);
            $("session-heading").focus({ preventScroll: true });
            $("session-section").scrollIntoView({ block: "start", behavior: "instant" });
            return true;
        },
    };
}
