// The choices the page keeps between visits (localStorage) and the preview it
// keeps for the tab's session (sessionStorage), read back only where they
// still suit the scanner.

const settingsKey = "qv70-settings";
const previewKey = "qv70-preview";

export function loadSettings() {
    try {
        const kept = JSON.parse(localStorage.getItem(settingsKey) || "{}");
        return kept && typeof kept === "object" ? kept : {};
    } catch {
        return {};
    }
}

export function saveSettings(settings) {
    try {
        localStorage.setItem(settingsKey, JSON.stringify(settings));
    } catch {
        // storage full or closed: the page works without it
    }
}

// The kept values that the scanner of info can take; anything else is left
// out, so the page's defaults stand for it.
export function validSettings(kept, info, formatsFor) {
    const valid = {};
    if (info.modes.includes(kept.mode)) valid.mode = kept.mode;
    if (info.resolutions.includes(kept.resolution)) valid.resolution = kept.resolution;
    const mode = valid.mode || "gray";
    if (formatsFor(mode).includes(kept.format)) valid.format = kept.format;
    if ((info.sources || ["flatbed"]).includes(kept.source)) valid.source = kept.source;
    if (kept.units === "mm" || kept.units === "in") valid.units = kept.units;
    if (typeof kept.preset === "string") valid.preset = kept.preset;
    if (typeof kept.collect === "boolean") valid.collect = kept.collect;
    if (kept.orientation === "portrait" || kept.orientation === "landscape") valid.orientation = kept.orientation;
    const a = kept.area;
    const whole = (v) => Number.isInteger(v) && v >= 0;
    if (a && whole(a.left) && whole(a.top) && whole(a.width) && whole(a.height) && a.width > 0 && a.height > 0 &&
        a.left + a.width <= info.bed.width && a.top + a.height <= info.bed.height) {
        valid.area = { left: a.left, top: a.top, width: a.width, height: a.height };
    }
    return valid;
}

// The preview as a data: address (the page's policy lets images come from
// blob: addresses only, so it is turned back into a Blob to be shown).
export async function keepPreview(blob) {
    const data = await new Promise((resolve, reject) => {
        const reader = new FileReader();
        reader.onload = () => resolve(reader.result);
        reader.onerror = () => reject(reader.error);
        reader.readAsDataURL(blob);
    });
    try {
        sessionStorage.setItem(previewKey, data);
    } catch {
        sessionStorage.removeItem(previewKey);
    }
}

export function keptPreview() {
    const data = sessionStorage.getItem(previewKey);
    const match = data && /^data:([^;,]+);base64,(.*)$/.exec(data);
    if (!match) return null;
    try {
        const bytes = Uint8Array.from(atob(match[2]), (c) => c.charCodeAt(0));
        return new Blob([bytes], { type: match[1] });
    } catch {
        return null;
    }
}
