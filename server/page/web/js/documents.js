// The page's document options: text recognition into a PDF in one of the
// languages the server has installed, and blank sheets left out of a
// feeder batch. Each is shown only where it applies.

const $ = (id) => document.getElementById(id);

function update() {
    const hasOcr = $("ocr").options.length > 1;
    $("ocr-option").hidden = !hasOcr || $("format").value !== "pdf";
    $("skip-blank-option").hidden = $("source-label").hidden || $("source").value !== "adf";
}

// Fills the language choice from GET /api/scanner (none: no OCR offered).
export function showDocumentOptions(info) {
    const none = document.createElement("option");
    none.value = "";
    none.textContent = "None";
    const languages = (info.ocrLanguages || []).map((name) => {
        const option = document.createElement("option");
        option.value = name;
        option.textContent = name;
        return option;
    });
    $("ocr").replaceChildren(none, ...languages);
    update();
}

// The keys of POST /api/jobs for the options shown and chosen.
export function documentSettings() {
    const chosen = {};
    update();
    if (!$("ocr-option").hidden && $("ocr").value) chosen.ocr = $("ocr").value;
    if (!$("skip-blank-option").hidden && $("skip-blank").checked) chosen.skipBlank = true;
    return chosen;
}

// What a feeder batch that left out blank sheets tells.
export function blankPagesNote(count) {
    return count === 1 ? "1 blank page was left out." : count + " blank pages were left out.";
}

// A new mode can change the format offered, so it counts too.
for (const id of ["format", "source", "mode", "collect"]) $(id).addEventListener("change", update);
