// The scan area: rectangles in thousandths of an inch on the bed, kept on the
// bed and snapped to its edges, and the mm or inch figures the page shows.

export const milsPerInch = 1000;
const milsPerMm = 1000 / 25.4;
// The smallest area the page asks for: a tenth of an inch each way.
export const minimumSide = 100;

// Keeps area (left, top, width, height) on a bed of bed.width x bed.height.
export function clampArea(area, bed) {
    let width = Math.min(Math.max(Math.round(area.width), minimumSide), bed.width);
    let height = Math.min(Math.max(Math.round(area.height), minimumSide), bed.height);
    let left = Math.min(Math.max(Math.round(area.left), 0), bed.width - width);
    let top = Math.min(Math.max(Math.round(area.top), 0), bed.height - height);
    return { left, top, width, height };
}

// The area spanned by two corner points (in any order), snapped to the bed's
// edges when a corner lies within snap thousandths of an inch of them.
export function areaFromCorners(a, b, bed, snap) {
    const near = (v, edge) => (Math.abs(v - edge) <= snap ? edge : v);
    const x0 = near(near(Math.min(a.x, b.x), 0), bed.width);
    const x1 = near(near(Math.max(a.x, b.x), 0), bed.width);
    const y0 = near(near(Math.min(a.y, b.y), 0), bed.height);
    const y1 = near(near(Math.max(a.y, b.y), 0), bed.height);
    const left = Math.min(Math.max(x0, 0), bed.width);
    const top = Math.min(Math.max(y0, 0), bed.height);
    const right = Math.min(Math.max(x1, 0), bed.width);
    const bottom = Math.min(Math.max(y1, 0), bed.height);
    return clampArea({ left, top, width: right - left, height: bottom - top }, bed);
}

// A length in thousandths of an inch as the page shows it: mm with one
// decimal, inches with two.
export function formatLength(mils, units) {
    return units === "in" ? (mils / milsPerInch).toFixed(2) : (mils / milsPerMm).toFixed(1);
}

// A length typed in the page's units, in thousandths of an inch; NaN for
// anything that is no number.
export function parseLength(text, units) {
    const value = Number(String(text).trim());
    if (String(text).trim() === "" || !Number.isFinite(value)) return NaN;
    return Math.round(units === "in" ? value * milsPerInch : value * milsPerMm);
}

export function describeArea(area, units) {
    const u = units === "in" ? "in" : "mm";
    return (
        formatLength(area.width, units) + " × " + formatLength(area.height, units) + " " + u +
        " at " + formatLength(area.left, units) + ", " + formatLength(area.top, units) + " " + u
    );
}
