// Paper sizes the area can be set to, in thousandths of an inch (portrait:
// width below height), and which of them fit on a bed in which orientation.

const mm = (value) => Math.round((value * 1000) / 25.4);

export const presets = [
    { id: "a4", label: "A4", width: mm(210), height: mm(297) },
    { id: "a5", label: "A5", width: mm(148), height: mm(210) },
    { id: "letter", label: "Letter", width: 8500, height: 11000 },
    { id: "legal", label: "Legal", width: 8500, height: 14000 },
    { id: "photo", label: "Photo 10 × 15 cm", width: mm(100), height: mm(150) },
    { id: "card", label: "Business card", width: mm(55), height: mm(85) },
];

// Sizes within this of the bed still fit: A4 is 8.27 in wide and beds are
// often 8.5 in, but a bed of exactly A4 must take A4 too.
const slack = 20;

// The size of preset in orientation ("portrait" or "landscape").
export function presetSize(preset, orientation) {
    return orientation === "landscape"
        ? { width: preset.height, height: preset.width }
        : { width: preset.width, height: preset.height };
}

export function fits(size, bed) {
    return size.width <= bed.width + slack && size.height <= bed.height + slack;
}

// The presets that fit the bed in at least one orientation.
export function presetsFor(bed) {
    return presets.filter((p) => fits(presetSize(p, "portrait"), bed) || fits(presetSize(p, "landscape"), bed));
}

// The area of preset in orientation, at the bed's top left corner, or null
// when it does not fit that way round.
export function presetArea(preset, orientation, bed) {
    const size = presetSize(preset, orientation);
    if (!fits(size, bed)) return null;
    return { left: 0, top: 0, width: Math.min(size.width, bed.width), height: Math.min(size.height, bed.height) };
}
