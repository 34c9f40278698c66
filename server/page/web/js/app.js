// The scan page: reads what the scanner can do, runs previews and scans as
// jobs of qv70d, follows their progress and offers the results.

import * as api from "./api.js";
import { describeArea, formatLength, minimumSide, parseLength } from "./area.js";
import { createBed } from "./bed.js";
import { blankPagesNote, documentSettings, showDocumentOptions } from "./documents.js";
import { presetArea, presetSize, presetsFor, fits } from "./presets.js";
import { createSession } from "./session.js";
import { keepPreview, keptPreview, loadSettings, saveSettings, validSettings } from "./settings.js";

const $ = (id) => document.getElementById(id);

const messages = {
    busy: "The scanner is busy with another job. Try again when it is done.",
    "no-paper": "The document feeder is empty. Load the pages and scan again.",
    "device-error": "The scanner reported an error. Check that it is switched on and connected, then try again.",
    "not-ready": "The scanner is not ready. Check that it is switched on, then try again.",
    unauthorized: "The access token is missing or wrong.",
    network: "The scanner cannot be reached. Check the connection and try again.",
};

// A format's name as the page shows it: the API's name ("pdf") in capitals.
// The formats themselves are the server's (its format table's), in
// GET /api/scanner.
const formatLabel = (name) => String(name).toUpperCase();

let scanner = null;
// The session's calls: their errors shown as any other, null then.
const session = createSession(async (call) => {
    clearMessage();
    try {
        return await withToken(call);
    } catch (error) {
        showMessage(messageFor(error));
        return null;
    }
});
let currentJob = null; // the id of the job this page runs, while it runs
let resultUrls = [];

const bed = createBed($("bed"), $("selection"), (area) => {
    // An area drawn by hand is the custom one.
    $("preset").value = "custom";
    clearAreaError();
    showArea(area);
    keepSettings();
});

function showMessage(text, kind = "error") {
    const box = $("message");
    box.textContent = text;
    box.className = kind;
    box.hidden = false;
    fitBar();
}

function clearMessage() {
    $("message").hidden = true;
    $("message").textContent = "";
    fitBar();
}

// On a phone the action bar is fixed at the window's bottom: the page ends
// with room for it, so nothing stays hidden under it.
function fitBar() {
    const bar = $("action-bar");
    const fixed = getComputedStyle(bar).position === "fixed";
    document.body.style.paddingBottom = fixed ? bar.offsetHeight + 16 + "px" : "";
    // What is scrolled into view stops above the bar, not under it.
    document.documentElement.style.scrollPaddingBottom = fixed ? bar.offsetHeight + 8 + "px" : "";
}

function messageFor(error) {
    const known = messages[error.code];
    if (known && error.message && error.code === "device-error") return known + " (" + error.message + ")";
    return known || error.message || "The request failed.";
}

function units() {
    return $("units").value;
}

function showArea(area) {
    const u = units();
    $("area-left").value = formatLength(area.left, u);
    $("area-top").value = formatLength(area.top, u);
    $("area-width").value = formatLength(area.width, u);
    $("area-height").value = formatLength(area.height, u);
    $("area-summary").textContent = "Area: " + describeArea(area, u);
}

function setBusy(running) {
    $("scan-button").disabled = running;
    $("preview-button").disabled = running;
    $("cancel-button").disabled = !running;
}

function setProgress(percent, label) {
    $("progress").value = percent;
    $("progress-label").textContent = label;
}

// Runs action; while the server refuses the token, asks for it again in
// place (saying when the last one was wrong) and tries once more. A token
// prompt closed without one gives the refusal back.
async function withToken(action) {
    for (let asked = false; ; asked = true) {
        try {
            return await action();
        } catch (error) {
            if (!(error instanceof api.ApiError) || error.code !== "unauthorized") throw error;
            if (!(await askForToken(asked || api.hasToken()))) throw error;
        }
    }
}

// Resolves true with a token entered, false when the prompt is dismissed.
// Calls that meet a refusal while the prompt is open share its answer.
let tokenPrompt = null;
function askForToken(wrong) {
    if (!tokenPrompt) tokenPrompt = promptForToken(wrong).finally(() => (tokenPrompt = null));
    return tokenPrompt;
}

function promptForToken(wrong) {
    return new Promise((resolve) => {
        const dialog = $("token-dialog");
        $("token-error").textContent = wrong ? "That token was not accepted. Check it and enter it again." : "";
        $("token-input").setAttribute("aria-invalid", wrong ? "true" : "false");
        dialog.addEventListener(
            "close",
            () => {
                const token = $("token-input").value;
                $("token-input").value = "";
                if (dialog.returnValue === "cancel" || !token) return resolve(false);
                api.setToken(token);
                resolve(true);
            },
            { once: true }
        );
        dialog.returnValue = "";
        dialog.showModal();
    });
}

function fillSelect(select, values, label, chosen) {
    select.replaceChildren(
        ...values.map((value) => {
            const option = document.createElement("option");
            option.value = String(value);
            option.textContent = label(value);
            return option;
        })
    );
    if (values.map(String).includes(String(chosen))) select.value = String(chosen);
}

// The formats that can hold mode: from the server's format table when it
// sends one, else every format but JPEG for black and white.
function formatsFor(mode) {
    const all = (scanner && scanner.formats) || ["png"];
    const modes = scanner && scanner.formatModes;
    if (modes) return all.filter((f) => (modes[f] || []).includes(mode));
    return all.filter((f) => f !== "jpeg" || mode === "gray" || mode === "color");
}

// Offers only the formats the chosen mode can be written in, keeping the
// chosen one when it still fits.
function fillFormats(chosen) {
    const formats = formatsFor($("mode").value);
    fillSelect($("format"), formats, formatLabel, formats.includes(chosen) ? chosen : formats.includes("png") ? "png" : formats[0]);
}

function fillPresets() {
    const options = [["custom", "Custom"], ["bed", "Whole bed"], ...presetsFor(bed.bed).map((p) => [p.id, p.label])];
    const select = $("preset");
    const chosen = select.value;
    select.replaceChildren(
        ...options.map(([value, label]) => {
            const option = document.createElement("option");
            option.value = value;
            option.textContent = label;
            return option;
        })
    );
    select.value = options.some(([value]) => value === chosen) ? chosen : "custom";
}

// Orientations a preset does not fit the bed in cannot be chosen.
function fitOrientations() {
    const preset = presetsFor(bed.bed).find((p) => p.id === $("preset").value);
    for (const option of $("orientation").options)
        option.disabled = Boolean(preset) && !fits(presetSize(preset, option.value), bed.bed);
    if ($("orientation").selectedOptions[0].disabled)
        $("orientation").value = [...$("orientation").options].find((o) => !o.disabled).value;
}

function applyPreset() {
    fitOrientations();
    const id = $("preset").value;
    if (id === "custom") return;
    const preset = presetsFor(bed.bed).find((p) => p.id === id);
    const next =
        id === "bed" ? { left: 0, top: 0, width: bed.bed.width, height: bed.bed.height } : presetArea(preset, $("orientation").value, bed.bed);
    if (!next) return;
    clearAreaError();
    showArea(bed.setArea(next));
}

function showScanner(info) {
    scanner = info;
    $("title").textContent = info.product ? "Scanner " + info.product : "Scanner";
    document.title = $("title").textContent;
    bed.setBed(info.bed);
    const kept = validSettings(loadSettings(), info, formatsFor);
    if (kept.units) $("units").value = kept.units;
    if (kept.mode) $("mode").value = kept.mode;
    if (kept.area) bed.setArea(kept.area);
    fillPresets();
    if (kept.preset && [...$("preset").options].some((o) => o.value === kept.preset)) $("preset").value = kept.preset;
    if (kept.orientation) $("orientation").value = kept.orientation;
    if (!kept.area) applyPreset();
    fitOrientations();
    showArea(bed.area);
    const resolution = kept.resolution || (info.resolutions.includes(150) ? 150 : info.resolutions[0]);
    fillSelect($("resolution"), info.resolutions, (r) => String(r), resolution);
    const sources = info.sources || ["flatbed"];
    $("source-label").hidden = sources.length < 2;
    fillSelect($("source"), sources, (s) => (s === "adf" ? "Document feeder" : "Flatbed"), kept.source || "flatbed");
    fillFormats(kept.format || "png");
    showDocumentOptions(info);
    $("collect").checked = kept.collect === true;
    showCollecting();
    showState(info);
    showKeptPreview();
}

// Keeps the choices for the next visit.
function keepSettings() {
    if (!scanner) return;
    saveSettings({
        mode: $("mode").value,
        resolution: Number($("resolution").value),
        format: $("format").value,
        source: $("source").value,
        units: units(),
        preset: $("preset").value,
        orientation: $("orientation").value,
        area: bed.area,
        collect: collecting(),
    });
}

async function loadScanner() {
    showScanner(await api.getScanner());
}

// The scanner's description, asked for again if the page has none yet (a
// token was missing or wrong when it loaded).
async function ensureScanner() {
    if (!scanner) await withToken(loadScanner);
}

function showState(info) {
    let text = info.state === "idle" ? "Ready" : "Busy";
    if (info.feeder) text += info.feeder === "loaded" ? " · feeder loaded" : " · feeder empty";
    $("scanner-state").textContent = text;
}

async function refreshState() {
    try {
        showState(await api.getScanner());
    } catch {
        // the next action reports what is wrong
    }
}

// Follows a job until it ends; returns its last status.
async function follow(job, what) {
    currentJob = job.id;
    try {
        return await api.followJob(job.id, (status) => {
            if (status.state !== "scanning") return;
            const pageText = status.page > 1 ? " page " + status.page : "";
            setProgress(status.progress, what + pageText + ": " + status.progress + " %");
        });
    } finally {
        currentJob = null;
    }
}

function settings(preview) {
    const mode = $("mode").value;
    if (preview) return { preview: true, mode: mode === "color" ? "color" : "gray" };
    return {
        mode,
        resolution: Number($("resolution").value),
        source: $("source-label").hidden ? "flatbed" : $("source").value,
        area: bed.area,
        brightness: Number($("brightness").value),
        contrast: Number($("contrast").value),
        // Pages of the session are kept lossless; the document's format is chosen when it is saved.
        format: collecting() ? "png" : $("format").value,
        ...(collecting() ? {} : documentSettings()),
    };
}

function collecting() {
    return $("collect").checked;
}

function showCollecting() {
    $("format-label").hidden = collecting();
    if (collecting()) $("session-section").hidden = false;
    else if (!$("pages").children.length) $("session-section").hidden = true;
}

async function run(preview) {
    clearMessage();
    setBusy(true);
    const what = preview ? "Preview" : "Scanning";
    setProgress(0, what + "…");
    // A new scan's result replaces the last one, whatever becomes of it.
    if (!preview) clearResults();
    try {
        await ensureScanner();
        const job = await withToken(() => api.startJob(settings(preview)));
        const status = await withToken(() => follow(job, what));
        if (status.state === "cancelled") {
            setProgress(0, "Cancelled");
            const kept = !preview && status.results.length ? " The pages scanned before it are below." : "";
            showMessage("The scan was cancelled. The scanner is ready for the next scan." + kept, "info");
            if (kept) await showResults(status);
        } else if (status.state === "failed") {
            setProgress(0, "Failed");
            const kept = !preview && status.results.length ? " The pages scanned before it are below." : "";
            showMessage(messageFor(status.error || {}) + kept);
            if (kept) await showResults(status);
        } else {
            setProgress(100, preview ? "Preview done: 100 %" : "Done: 100 %");
            if (preview) await showPreview(status);
            else if (collecting()) await addPages(status);
            else await showResults(status);
            if (status.blankPages) showMessage(blankPagesNote(status.blankPages), "info");
        }
    } catch (error) {
        setProgress(0, "Failed");
        showMessage(messageFor(error));
    } finally {
        setBusy(false);
        refreshState();
    }
}

function showPreviewBlob(blob) {
    const image = $("preview");
    if (image.src) URL.revokeObjectURL(image.src);
    image.src = URL.createObjectURL(blob);
    image.hidden = false;
}

async function addPages(status) {
    if (await session.add(status.id)) {
        setProgress(100, "Page added: 100 %");
    }
}

async function showPreview(status) {
    const blob = await api.getResult(status.results[0].url);
    showPreviewBlob(blob);
    await keepPreview(blob);
    // Where the document lies, asked at once: the server keeps the preview
    // only until the next job.
    let found = null;
    try {
        found = (await api.findDocument(status.id)).area;
    } catch (error) {
        if (!(error instanceof api.ApiError) || error.code !== "no-document") throw error;
    }
    keepFoundDocument(found);
}

function keepFoundDocument(area) {
    if (area) sessionStorage.setItem("qv70-document", JSON.stringify(area));
    else sessionStorage.setItem("qv70-document", "none");
    $("find-document").disabled = false;
}

function foundDocument() {
    const kept = sessionStorage.getItem("qv70-document");
    if (!kept || kept === "none") return null;
    try {
        return JSON.parse(kept);
    } catch {
        return null;
    }
}

// The preview of this tab's session, shown again after a reload.
function showKeptPreview() {
    const blob = keptPreview();
    if (blob && $("preview").hidden) showPreviewBlob(blob);
    $("find-document").disabled = !sessionStorage.getItem("qv70-document");
}

function clearResults() {
    resultUrls.forEach((url) => URL.revokeObjectURL(url));
    resultUrls = [];
    $("results").replaceChildren();
    $("result-section").hidden = true;
}

function stamp() {
    const d = new Date();
    const two = (n) => String(n).padStart(2, "0");
    return d.getFullYear() + two(d.getMonth() + 1) + two(d.getDate()) + "-" + two(d.getHours()) + two(d.getMinutes()) + two(d.getSeconds());
}

async function showResults(status) {
    resultUrls.forEach((url) => URL.revokeObjectURL(url));
    resultUrls = [];
    const items = [];
    const base = "scan-" + stamp();
    for (const [index, result] of status.results.entries()) {
        const blob = await api.getResult(result.url);
        const url = URL.createObjectURL(blob);
        resultUrls.push(url);
        const item = document.createElement("li");
        const link = document.createElement("a");
        link.href = url;
        const suffix = status.results.length > 1 ? "-" + (index + 1) : "";
        link.download = base + suffix + "." + result.extension;
        link.className = "download";
        const pages = result.pages > 1 ? ", " + result.pages + " pages" : "";
        link.textContent = "Download " + formatLabel(result.format) + " (" + Math.max(1, Math.round(result.bytes / 1024)) + " KiB" + pages + ")";
        // The download first: on a phone it is in view right after the scan.
        item.append(link);
        if (result.type === "image/png" || result.type === "image/jpeg") {
            const image = document.createElement("img");
            image.src = url;
            image.alt = "Scanned page " + (index + 1);
            item.append(image);
        }
        items.push(item);
    }
    $("results").replaceChildren(...items);
    $("result-section").hidden = false;
    // The result in view and announced, also on a phone where it lies below.
    $("result-heading").focus({ preventScroll: true });
    $("result-section").scrollIntoView({ block: "start", behavior: "instant" });
}

$("settings").addEventListener("submit", (event) => {
    event.preventDefault();
    run(false);
});
$("preview-button").addEventListener("click", () => run(true));
$("cancel-button").addEventListener("click", async () => {
    if (!currentJob) return;
    $("cancel-button").disabled = true;
    setProgress($("progress").value, "Cancelling…");
    try {
        await withToken(() => api.cancelJob(currentJob));
    } catch (error) {
        showMessage(messageFor(error));
    }
});
$("whole-bed").addEventListener("click", () => {
    $("preset").value = "bed";
    applyPreset();
    keepSettings();
});
$("find-document").addEventListener("click", () => {
    const area = foundDocument();
    clearAreaError();
    if (!area) {
        showMessage("No document stands out from the lid's white in the preview. Set the area by hand.", "info");
        return;
    }
    $("preset").value = "custom";
    showArea(bed.setArea(area));
    keepSettings();
    showMessage("Found the document: " + describeArea(bed.area, units()) + ".", "info");
});
$("preset").addEventListener("change", () => {
    applyPreset();
    keepSettings();
});
$("orientation").addEventListener("change", () => {
    applyPreset();
    keepSettings();
});
$("units").addEventListener("change", () => {
    clearAreaError();
    showArea(bed.area);
    keepSettings();
});
$("mode").addEventListener("change", () => {
    fillFormats($("format").value);
    keepSettings();
});
for (const id of ["resolution", "format", "source"]) $(id).addEventListener("change", keepSettings);
$("collect").addEventListener("change", () => {
    showCollecting();
    keepSettings();
});

const areaFields = [
    ["area-left", "left", "left edge"],
    ["area-top", "top", "top edge"],
    ["area-width", "width", "width"],
    ["area-height", "height", "height"],
];

function clearAreaError() {
    $("area-error").textContent = "";
    for (const [id] of areaFields) $(id).removeAttribute("aria-invalid");
}

// What a typed side may be, with the other sides as they are: the bounds in
// thousandths of an inch.
function areaBounds(key) {
    const a = bed.area;
    const b = bed.bed;
    if (key === "left") return [0, b.width - a.width];
    if (key === "top") return [0, b.height - a.height];
    if (key === "width") return [minimumSide, b.width - a.left];
    return [minimumSide, b.height - a.top];
}

// A typed field changes its own side of the area only, so the others keep
// their exact values rather than what their rounded figures read back as. A
// value off the bed is refused with a message, not clamped.
for (const [id, key, name] of areaFields) {
    $(id).addEventListener("change", () => {
        const u = units();
        const value = parseLength($(id).value, u);
        const [low, high] = areaBounds(key);
        let problem = "";
        if (Number.isNaN(value)) problem = "The " + name + " must be a number.";
        else if (value < low || value > high)
            problem =
                "The " + name + " must lie from " + formatLength(low, u) + " to " + formatLength(high, u) + " " +
                (u === "in" ? "in" : "mm") + " to keep the area on the bed.";
        clearAreaError();
        if (problem) {
            $("area-error").textContent = problem;
            $(id).setAttribute("aria-invalid", "true");
            return;
        }
        $("preset").value = "custom";
        showArea(bed.setArea({ ...bed.area, [key]: value }));
        keepSettings();
    });
}
for (const id of ["brightness", "contrast"]) {
    $(id).addEventListener("input", () => ($(id + "-value").value = $(id).value));
}

// A link with #token=... opened on a page already loaded.
window.addEventListener("hashchange", async () => {
    if (!api.takeTokenFromAddress()) return;
    try {
        if (scanner) await refreshState();
        else await withToken(loadScanner);
        clearMessage();
        if (!currentJob) setBusy(false);
    } catch (error) {
        showMessage(messageFor(error));
    }
});

new ResizeObserver(fitBar).observe($("action-bar"));

async function start() {
    api.takeTokenFromAddress();
    setBusy(true);
    try {
        await withToken(loadScanner);
        setBusy(false);
        // The pages of the session, kept on the server, survive a reload.
        await session.load();
        showCollecting();
    } catch (error) {
        showMessage(messageFor(error));
        // Preview and Scan ask for the scanner (and a token) again.
        $("preview-button").disabled = false;
        $("scan-button").disabled = false;
        $("cancel-button").disabled = true;
    }
    document.body.dataset.ready = "true";
}

start();
