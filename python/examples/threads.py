"""Several images processed by a thread pool: each operation releases the
GIL, so the threads run at once."""
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import pictra


def process(seed: int) -> float:
    a = np.random.default_rng(seed).integers(0, 256, (512, 512), dtype=np.uint8)
    img = pictra.Image.from_array(a)
    img.filters(19, 1)
    img.equalize_histogram(0)
    h = img.get_histogram()
    return float(h[:, 0].argmax())


def main() -> None:
    with ThreadPoolExecutor(max_workers=4) as pool:
        print(list(pool.map(process, range(8))))


if __name__ == "__main__":
    main()
