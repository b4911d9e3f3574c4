-- etc/demo.sql — the demo data source "zotav_demo": a small shop with customers, products
-- and orders. scripts/run-demo.sh loads it into a fresh SQLite database.
CREATE TABLE customers (
  id      INTEGER PRIMARY KEY,
  name    VARCHAR(60) NOT NULL,
  city    VARCHAR(40),
  joined  DATE
);

CREATE TABLE products (
  id      INTEGER PRIMARY KEY,
  name    VARCHAR(60) NOT NULL,
  price   NUMERIC(8,2) NOT NULL,
  notes   TEXT
);

CREATE TABLE orders (
  id          INTEGER PRIMARY KEY,
  customer_id INTEGER NOT NULL REFERENCES customers(id),
  product_id  INTEGER NOT NULL REFERENCES products(id),
  quantity    INTEGER NOT NULL,
  placed      TIMESTAMP NOT NULL
);

INSERT INTO customers VALUES (1, 'Ada Quill', 'Leeds', '2021-03-14');
INSERT INTO customers VALUES (2, 'Bruno Falk', 'Graz', '2022-07-01');
INSERT INTO customers VALUES (3, 'Chloé Marin', NULL, '2023-01-09');
INSERT INTO customers VALUES (4, 'Dmitri Orlov', 'Tartu', NULL);

INSERT INTO products VALUES (1, 'Notebook', 3.50, 'A5, squared');
INSERT INTO products VALUES (2, 'Fountain pen', 24.00, NULL);
INSERT INTO products VALUES (3, 'Ink, blue', 6.25, 'Bottle of 50 ml');

INSERT INTO orders VALUES (1, 1, 1, 4, '2024-02-01 09:30:00');
INSERT INTO orders VALUES (2, 1, 3, 1, '2024-02-01 09:30:00');
INSERT INTO orders VALUES (3, 2, 2, 1, '2024-02-11 16:05:12');
INSERT INTO orders VALUES (4, 3, 1, 10, '2024-03-02 11:00:00');
