// Test helper: PDFs written object by object, with a correct cross-reference
// table, to make small fixtures (and damaged ones) at test time. Test-only.
#pragma once

#include <fmt/format.h>

#include <string>
#include <vector>

namespace lecturnia::prueba {

class EscritorPDF {
 public:
  void Objeto(int n, const std::string& cuerpo) {
    if (offsets_.size() < size_t(n)) offsets_.resize(n);
    offsets_[n - 1] = pdf_.size();
    pdf_ += fmt::format("{} 0 obj\n{}\nendobj\n", n, cuerpo);
  }
  static std::string Flujo(const std::string& dict, const std::string& datos) {
    return fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", dict, datos.size(), datos);
  }
  std::string Terminar() {
    const size_t xref = pdf_.size();
    pdf_ += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets_.size() + 1);
    for (size_t o : offsets_) pdf_ += fmt::format("{:010d} 00000 n \n", o);
    pdf_ += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n",
                        offsets_.size() + 1, xref);
    return pdf_;
  }

 private:
  std::string pdf_ = "%PDF-1.4\n";
  std::vector<size_t> offsets_;
};

}  // namespace lecturnia::prueba
