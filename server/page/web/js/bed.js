// The bed on the page: the preview image, and the selection rectangle drawn
// over it with a mouse, a finger or the arrow keys.

import { areaFromCorners, clampArea } from "./area.js";

// element: the bed's box; onChange(area) is called whenever the user changes
// the selection. The bed size is in thousandths of an inch.
export function createBed(element, selectionElement, onChange) {
    let bed = { width: 8500, height: 11700 };
    let area = { left: 0, top: 0, width: bed.width, height: bed.height };
    let dragStart = null;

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
        area = next;
        draw();
        onChange(area);
    }

    element.addEventListener("pointerdown", (event) => {
        if (event.button !== 0) return;
        event.preventDefault();
        element.focus({ preventScroll: true });
        element.setPointerCapture(event.pointerId);
        dragStart = toBed(event);
    });
    element.addEventListener("pointermove", (event) => {
        if (!dragStart) return;
        change(areaFromCorners(dragStart, toBed(event), bed, snapDistance()));
    });
    const endDrag = (event) => {
        if (!dragStart) return;
        const end = toBed(event);
        // A click without a drag keeps the area as it was.
        const moved = Math.hypot(end.x - dragStart.x, end.y - dragStart.y) > snapDistance();
        if (moved) change(areaFromCorners(dragStart, end, bed, snapDistance()));
        dragStart = null;
    };
    element.addEventListener("pointerup", endDrag);
    element.addEventListener("pointercancel", () => (dragStart = null));

    // Arrow keys move the area by a millimetre (a centimetre with Ctrl);
    // with Shift they move its right or bottom edge instead.
    element.addEventListener("keydown", (event) => {
        const steps = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
        const step = steps[event.key];
        if (!step) return;
        event.preventDefault();
        const by = event.ctrlKey ? 394 : 39;
        const [dx, dy] = [step[0] * by, step[1] * by];
        if (event.shiftKey) {
            change(clampArea({ ...area, width: area.width + dx, height: area.height + dy }, bed));
        } else {
            change(clampArea({ ...area, left: area.left + dx, top: area.top + dy }, bed));
        }
    });

    // Two percent of the bed's shorter side.
    function snapDistance() {
        return Math.min(bed.width, bed.height) * 0.02;
    }

    return {
        setBed(size) {
            bed = { width: size.width, height: size.height };
            element.style.aspectRatio = bed.width + " / " + bed.height;
            // As wide as the column allows, but never taller than the window.
            element.style.width = "min(100%, calc(80vh * " + bed.width / bed.height + "))";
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
