// The bed on the page: the preview image and the selection over it, which a
// mouse, a finger or the keys move and resize by its body and its eight
// handles, always on the bed and snapped to its edges.

import { areaFromCorners, clampArea, minimumSide } from "./area.js";

// The area after dragging the edges named in edges ("n", "se", ...) of start
// by dx, dy, snapped to the bed's edges within snap; a side never gets
// shorter than the smallest area.
export function resizeArea(start, edges, dx, dy, bed, snap) {
    let left = start.left;
    let top = start.top;
    let right = start.left + start.width;
    let bottom = start.top + start.height;
    const near = (v, edge) => (Math.abs(v - edge) <= snap ? edge : v);
    const limit = (v, low, high) => Math.min(Math.max(v, low), high);
    if (edges.includes("w")) left = limit(near(left + dx, 0), 0, right - minimumSide);
    if (edges.includes("e")) right = limit(near(right + dx, bed.width), left + minimumSide, bed.width);
    if (edges.includes("n")) top = limit(near(top + dy, 0), 0, bottom - minimumSide);
    if (edges.includes("s")) bottom = limit(near(bottom + dy, bed.height), top + minimumSide, bed.height);
    return clampArea({ left, top, width: right - left, height: bottom - top }, bed);
}

// The area start moved by dx, dy, kept on the bed, its sides snapped to the
// bed's edges within snap.
export function moveArea(start, dx, dy, bed, snap) {
    let left = start.left + dx;
    let top = start.top + dy;
    if (Math.abs(left) <= snap) left = 0;
    if (Math.abs(bed.width - left - start.width) <= snap) left = bed.width - start.width;
    if (Math.abs(top) <= snap) top = 0;
    if (Math.abs(bed.height - top - start.height) <= snap) top = bed.height - start.height;
    return clampArea({ ...start, left, top }, bed);
}

// element: the bed's box; onChange(area) is called whenever the user changes
// the selection. The bed size is in thousandths of an inch.
export function createBed(element, selectionElement, onChange) {
    let bed = { width: 8500, height: 11700 };
    let area = { left: 0, top: 0, width: bed.width, height: bed.height };
    let drag = null;

    function toBed(event) {
        const box = element.getBoundingClientRect();
        return {
            x: ((event.clientX - box.left) / box.width) * bed.width,
            y: ((event.clientY - box.top) / box.height) * bed.height,
        };
    }

    function draw() {
        const s = selectionElement.style;
        s.left = (area.left / bed.width) * 100 + "%";
        s.top = (area.top / bed.height) * 100 + "%";
        s.width = (area.width / bed.width) * 100 + "%";
        s.height = (area.height / bed.height) * 100 + "%";
        selectionElement.hidden = false;
        // The exact area, for scripts that drive the page.
        element.dataset.area = [area.left, area.top, area.width, area.height].join(",");
    }

    function change(next) {
        if (next.left === area.left && next.top === area.top && next.width === area.width && next.height === area.height)
            return;
        area = next;
        draw();
        onChange(area);
    }

    // Two percent of the bed's shorter side.
    function snapDistance() {
        return Math.min(bed.width, bed.height) * 0.02;
    }

    element.addEventListener("pointerdown", (event) => {
        if (event.button !== 0) return;
        const handle = event.target.closest(".handle");
        const inside = selectionElement.contains(event.target);
        // A finger outside the selection scrolls the page (touch-action).
        if (!inside && event.pointerType === "touch") return;
        event.preventDefault();
        element.focus({ preventScroll: true });
        element.setPointerCapture(event.pointerId);
        const kind = handle ? handle.dataset.edge : inside ? "move" : "new";
        drag = { kind, id: event.pointerId, from: toBed(event), start: { ...area }, moved: false };
    });
    element.addEventListener("pointermove", (event) => {
        if (!drag || event.pointerId !== drag.id) return;
        const at = toBed(event);
        const dx = at.x - drag.from.x;
        const dy = at.y - drag.from.y;
        // A click without a drag keeps the area as it was.
        if (!drag.moved && Math.hypot(dx, dy) <= snapDistance() / 2) return;
        drag.moved = true;
        const snap = snapDistance();
        if (drag.kind === "new") change(areaFromCorners(drag.from, at, bed, snap));
        else if (drag.kind === "move") change(moveArea(drag.start, Math.round(dx), Math.round(dy), bed, snap));
        else change(resizeArea(drag.start, drag.kind, Math.round(dx), Math.round(dy), bed, snap));
    });
    const endDrag = (event) => {
        if (drag && event.pointerId === drag.id) drag = null;
    };
    element.addEventListener("pointerup", endDrag);
    element.addEventListener("pointercancel", endDrag);

    // Arrow keys move the area by a millimetre (a centimetre with Ctrl); with
    // Shift they move its right or bottom edge, with Alt its left or top edge.
    element.addEventListener("keydown", (event) => {
        const steps = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
        const step = steps[event.key];
        if (!step) return;
        event.preventDefault();
        const by = event.ctrlKey ? 394 : 39;
        const [dx, dy] = [step[0] * by, step[1] * by];
        if (event.shiftKey) change(resizeArea(area, dx ? "e" : "s", dx, dy, bed, 0));
        else if (event.altKey) change(resizeArea(area, dx ? "w" : "n", dx, dy, bed, 0));
        else change(moveArea(area, dx, dy, bed, 0));
    });

    return {
        setBed(size) {
            bed = { width: size.width, height: size.height };
            element.style.setProperty("--ratio", String(bed.width / bed.height));
            area = clampArea(area, bed);
            draw();
        },
        // Sets the area from the page's fields; returns what was kept.
        setArea(next) {
            area = clampArea(next, bed);
            draw();
            return area;
        },
        wholeBed() {
            change({ left: 0, top: 0, width: bed.width, height: bed.height });
        },
        get area() {
            return area;
        },
        get bed() {
            return bed;
        },
    };
}
