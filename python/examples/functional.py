"""The functional forms: arrays in, new arrays out, the input untouched."""
import numpy as np
import numpy.typing as npt

import pictra


def clean_mask(frame: npt.NDArray[np.uint8]) -> npt.NDArray[np.uint8]:
    smooth = pictra.median(frame, 3)
    level = int(smooth.mean())
    mask = pictra.threshold(smooth, level, 0, 255)
    element = np.zeros((3, 3), np.uint8)
    return pictra.morphological(mask, 2, element, 1, 1)


def main() -> None:
    rng = np.random.default_rng(0)
    frame = rng.integers(0, 256, (48, 64), dtype=np.uint8)
    mask = clean_mask(frame)
    turned = pictra.rotation(frame, 0, 30.0)
    halves = pictra.scaling(frame, 0.5, 0.5)
    stats = pictra.Image.from_array(mask).get_info_histogram()
    print(mask.shape, turned.shape, halves.shape, stats.mode_level, stats.mode_level_count)


if __name__ == "__main__":
    main()
