// The scan page: reads what the scanner can do, runs previews and scans as
// jobs of qv70d, follows their progress and offers the results.

import * as api from "./api.js";
import { describeArea, formatLength, parseLength } from "./area.js";
import { createBed } from "./bed.js";
import { blankPagesNote, documentSettings, showDocumentOptions } from "./documents.js";

const $ = (id) => document.getElementById(id);

const messages = {
    busy: "The scanner is busy with another job. Try again when it is done.",
    "no-paper": "The document feeder is empty. Load the pages and scan again.",
    "device-error": "The scanner reported an error. Check that it is switched on and connected, then try again.",
    "not-ready": "The scanner is not ready. Check that it is switched on, then try again.",
    unauthorized: "The access token is missing or wrong.",
    network: "The scanner cannot be reached. Check the connection and reload the page.",
};

// A format's name as the page shows it: the API's name ("pdf") in capitals.
// The formats themselves are the server's (its format table's), in
// GET /api/scanner.
const formatLabel = (name) => String(name).toUpperCase();

let scanner = null;
let currentJob = null; // the id of the job this page runs, while it runs
let resultUrls = [];

const bed = createBed($("bed"), $("selection"), (area) => showArea(area));

function showMessage(text, kind = "error") {
    const box = $("message");
    box.textContent = text;
    box.className = kind;
    box.hidden = false;
}

function clearMessage() {
    $("message").hidden = true;
    $("message").textContent = "";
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

async function withToken(action) {
    try {
        return await action();
    } catch (error) {
        if (!(error instanceof api.ApiError) || error.code !== "unauthorized") throw error;
        await askForToken();
        return action();
    }
}

function askForToken() {
    return new Promise((resolve) => {
        const dialog = $("token-dialog");
        const form = $("token-form");
        form.addEventListener(
            "submit",
            () => {
                api.setToken($("token-input").value);
                $("token-input").value = "";
                resolve();
            },
            { once: true }
        );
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

function showScanner(info) {
    scanner = info;
    $("title").textContent = info.product ? "Scanner " + info.product : "Scanner";
    document.title = $("title").textContent;
    bed.setBed(info.bed);
    showArea(bed.area);
    fillSelect($("resolution"), info.resolutions, (r) => String(r), info.resolutions.includes(150) ? 150 : info.resolutions[0]);
    const sources = info.sources || ["flatbed"];
    $("source-label").hidden = sources.length < 2;
    fillSelect($("source"), sources, (s) => (s === "adf" ? "Document feeder" : "Flatbed"), "flatbed");
    fillSelect($("format"), info.formats || ["png"], formatLabel, "png");
    showDocumentOptions(info);
    showState(info);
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
        format: $("format").value,
        ...documentSettings(),
    };
}

async function run(preview) {
    clearMessage();
    setBusy(true);
    const what = preview ? "Preview" : "Scanning";
    setProgress(0, what + "…");
    try {
        const job = await withToken(() => api.startJob(settings(preview)));
        const status = await withToken(() => follow(job, what));
        if (status.state === "cancelled") {
            setProgress(0, "Cancelled");
            showMessage("The scan was cancelled. The scanner is ready for the next scan.", "info");
            if (!preview && status.results.length) await showResults(status);
        } else if (status.state === "failed") {
            setProgress(0, "Failed");
            showMessage(messageFor(status.error || {}));
            if (!preview && status.results.length) await showResults(status);
        } else {
            setProgress(100, preview ? "Preview done: 100 %" : "Done: 100 %");
            if (preview) await showPreview(status);
            else await showResults(status);
            if (status.blankPages) showMessage(blankPagesNote(status.blankPages), "info");
        }
    } catch (error) {
        setProgress(0, "Ready");
        showMessage(messageFor(error));
    } finally {
        setBusy(false);
        refreshState();
    }
}

async function showPreview(status) {
    const blob = await api.getResult(status.results[0].url);
    const image = $("preview");
    if (image.src) URL.revokeObjectURL(image.src);
    image.src = URL.createObjectURL(blob);
    image.hidden = false;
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
        if (result.type === "image/png" || result.type === "image/jpeg") {
            const image = document.createElement("img");
            image.src = url;
            image.alt = "Scanned page " + (index + 1);
            item.append(image);
        }
        const link = document.createElement("a");
        link.href = url;
        const suffix = status.results.length > 1 ? "-" + (index + 1) : "";
        link.download = base + suffix + "." + result.extension;
        link.className = "download";
        const pages = result.pages > 1 ? ", " + result.pages + " pages" : "";
        link.textContent = "Download " + formatLabel(result.format) + " (" + Math.max(1, Math.round(result.bytes / 1024)) + " KiB" + pages + ")";
        item.append(link);
        items.push(item);
    }
    $("results").replaceChildren(...items);
    $("result-section").hidden = false;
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
$("whole-bed").addEventListener("click", () => bed.wholeBed());
$("units").addEventListener("change", () => showArea(bed.area));
// A typed field changes its own side of the area only, so the others keep
// their exact values rather than what their rounded figures read back as.
for (const [id, key] of [["area-left", "left"], ["area-top", "top"], ["area-width", "width"], ["area-height", "height"]]) {
    $(id).addEventListener("change", () => {
        const value = parseLength($(id).value, units());
        showArea(Number.isNaN(value) ? bed.area : bed.setArea({ ...bed.area, [key]: value }));
    });
}
for (const id of ["brightness", "contrast"]) {
    $(id).addEventListener("input", () => ($(id + "-value").value = $(id).value));
}

// A link with #token=... opened on a page already loaded.
window.addEventListener("hashchange", () => {
    api.takeTokenFromAddress();
    refreshState();
});

async function start() {
    api.takeTokenFromAddress();
    setBusy(true);
    try {
        showScanner(await withToken(() => api.getScanner()));
        setBusy(false);
    } catch (error) {
        showMessage(messageFor(error));
        $("preview-button").disabled = false;
        $("scan-button").disabled = false;
        $("cancel-button").disabled = true;
    }
    document.body.dataset.ready = "true";
}

start();
