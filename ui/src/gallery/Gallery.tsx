export function Gallery() {
  return <main className="p-6">kit</main>;
}
